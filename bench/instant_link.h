#pragma once

#include <cstdint>

struct LinkCounts {
  uint64_t writes = 0;
  uint64_t reads = 0;
};

// Operations made through the instant link since the program started.
extern LinkCounts instantLinkCounts;
