// A zero-latency link for measuring the programming sequence itself: every request is
// acknowledged at once and every withdrawal cleared at once, and each operation is counted.
#include "instant_link.h"

namespace {
uint16_t status = 0;
}  // namespace

LinkCounts instantLinkCounts;

extern "C" {
int32_t LinkOpen(int32_t, int32_t, int32_t, int32_t, int32_t* handle) {
  *handle = 1;
  return 0;
}
int32_t LinkClose(int32_t) {
  return 0;
}
int32_t LinkWrite16(int32_t, uint32_t, uint16_t value) {
  ++instantLinkCounts.writes;
  if (value == 0xF1) status = 0xF3;
  if (value == 0xF2) status = 0xF0;
  if (value == 0) status = 0;
  return 0;
}
int32_t LinkRead16(int32_t, uint32_t, uint16_t* value) {
  ++instantLinkCounts.reads;
  *value = status;
  return 0;
}
}
