#pragma once

#include <cstdint>

// Converts a connection parameter as the C runtime's atoi does: leading white space, one
// optional sign, then decimal digits up to the first non-digit; no digits give 0. Values beyond
// the 32-bit range saturate to INT32_MIN or INT32_MAX. No text is refused.
int32_t ParseConnectionParameter(const char* text);
