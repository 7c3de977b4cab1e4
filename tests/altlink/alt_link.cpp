// A second, unrelated build of the link library, used to show that Vantrel takes whichever
// libQuelmComm.so the dynamic linker hands it. It answers every request at once and logs a
// digest of all writes to $ALT_LINK_LOG when the link closes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

uint16_t status = 0;
uint64_t digest = 0xCBF29CE484222325;  // FNV-1a over (address << 16 | value) of every write
unsigned long writes = 0;
unsigned long reads = 0;
int32_t p[3];

}  // namespace

extern "C" {

int32_t LinkOpen(int32_t p1, int32_t p2, int32_t p3, int32_t, int32_t* handle) {
  p[0] = p1;
  p[1] = p2;
  p[2] = p3;
  *handle = 7;
  return 0;
}

int32_t LinkClose(int32_t) {
  if (const char* path = std::getenv("ALT_LINK_LOG")) {
    if (std::FILE* log = std::fopen(path, "w")) {
      std::fprintf(log, "open %d %d %d\nclose %lu %lu %016llx\n", p[0], p[1], p[2], writes, reads,
                   static_cast<unsigned long long>(digest));
      std::fclose(log);
    }
  }
  return 0;
}

int32_t LinkWrite16(int32_t, uint32_t address, uint16_t value) {
  ++writes;
  digest = (digest ^ (uint64_t{address} << 16 | value)) * 0x100000001B3;
  if (value == 0xF1) status = 0xF3;
  if (value == 0xF2) status = 0xF0;
  if (value == 0) status = 0;
  return 0;
}

int32_t LinkRead16(int32_t, uint32_t address, uint16_t* value) {
  ++reads;
  *value = address == 0x8140 ? 10 : status;
  return 0;
}
}
