/*
 * The value is clamped after each digit, so a digit string of any length cannot overflow the
 * 64-bit sum, and the sign is applied last.
 */
#include "connection_parameter.h"

#include <cstring>
#include <limits>

int32_t ParseConnectionParameter(const char* text) {
  // strchr also finds the terminating null, so the end is tested first.
  while (*text != '\0' && std::strchr(" \t\n\v\f\r", *text) != nullptr)
    ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // One past INT32_MAX, so that the minimum stays reachable after negation.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value == kLimit ? kLimit - 1 : value);
}
