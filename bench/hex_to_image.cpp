// Development tool: loads a firmware file as Vantrel does and writes the 30,720-byte image.
//   hex-to-image <firmware.hex> <image.bin>
#include <cstdio>

#include "firmware_image.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hex-to-image <firmware.hex> <image.bin>\n");
    return 2;
  }
  static FirmwareImage image;
  if (LoadFirmwareImage(argv[1], image) != 0) return 1;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr ||
      std::fwrite(image.bytes.data(), 1, image.bytes.size(), out) != image.bytes.size()) {
    std::perror(argv[2]);
    return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
