#!/usr/bin/env bash
# Builds everything and runs every test. This is the README's test command; CI calls it.
set -euo pipefail
cd "$(dirname "$0")"
cmake --workflow --preset default
