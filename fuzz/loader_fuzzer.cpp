// Fuzzes the firmware image loader with whole file contents and checks it against a plain
// restatement of the file rules written here:
//   - nothing is written outside the image (guard bytes around it, and AddressSanitizer);
//   - the result is 0 exactly when every line is valid or empty, some record places a byte and
//     some record is an end-of-file record; a single 0x1A as the very last byte is no text;
//   - on success every byte that no record placed is still 0xFF, and every placed byte holds
//     the value of the last record that placed it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_image.h"

namespace {

constexpr std::size_t kImage = 30720;
constexpr std::size_t kLongestLine = 79;
constexpr uint8_t kGuard = 0xA5;

struct Guarded {
  std::array<uint8_t, 64> before;
  FirmwareImage image;
  std::array<uint8_t, 64> after;
};

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line, its line feed included if it had one. nullopt when the line must be refused.
std::optional<std::vector<uint8_t>> ReferenceRecord(std::string_view line) {
  if (line.empty() || line[0] != ':') return std::nullopt;
  std::string_view body = line.substr(1);
  std::size_t ending = 0;  // the line end as it counts: LF, and one CR for a run of them
  if (body.ends_with("\n")) {
    body.remove_suffix(1);
    ++ending;
  }
  if (body.ends_with("\r")) ++ending;
  while (body.ends_with("\r"))
    body.remove_suffix(1);
  if (1 + body.size() + ending > kLongestLine) return std::nullopt;
  if (body.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < body.size(); i += 2) {
    const int hi = Digit(body[i]);
    const int lo = Digit(body[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  if (bytes.size() < 5u + (bytes.empty() ? 0 : bytes[0])) return std::nullopt;
  unsigned sum = 0;
  for (uint8_t b : bytes)
    sum += b;
  if (sum % 256 != 0) return std::nullopt;
  const std::size_t address = bytes[1] * 256u + bytes[2];
  if (bytes[3] == 0 && bytes[0] != 0 && address + bytes[0] > kImage) return std::nullopt;
  return bytes;
}

// The lines of `text`, fed whole (`pieces` 0) or in pieces of 1 to 16 bytes as its bytes say.
std::vector<std::string> SplitInPieces(std::string_view text, int pieces) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::string_view line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t size =
        pieces == 0 ? text.size() : 1 + static_cast<unsigned char>(text[at]) % 16;
    splitter.Feed(text.substr(at, size));
    while (splitter.Next(line))
      lines.emplace_back(line);
    at += std::min(size, text.size() - at);
  }
  if (splitter.Finish(line)) lines.emplace_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The expected image, from the reference rules.
  std::vector<int> expected(kImage, -1);
  bool valid = true;
  bool placed = false;
  bool ended = false;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.ends_with('\x1A')) text.remove_suffix(1);
  while (!text.empty() && valid) {
    const std::size_t lf = text.find('\n');
    const std::string_view line =
        text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
    text.remove_prefix(line.size());
    // An empty line: CRs, if any, then its LF, or then the end of the file.
    const std::string_view end = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
    if (end.find_first_not_of('\r') == std::string_view::npos) continue;
    const auto record = ReferenceRecord(line);
    if (!record) {
      valid = false;
      break;
    }
    const auto& r = *record;
    if (r[3] == 0) {
      for (std::size_t i = 0; i < r[0]; ++i)
        expected[r[1] * 256u + r[2] + i] = r[4 + i];
      placed = placed || r[0] != 0;
    }
    ended = ended || r[3] == 1;
  }
  valid = valid && placed && ended;

  static Guarded guarded;
  guarded.before.fill(kGuard);
  guarded.after.fill(kGuard);
  guarded.image.bytes.fill(0x00);
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;  // fmemopen refuses an empty buffer on some C libraries
  // The loader prints its refusals; keep them off the fuzzer's console.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const int32_t result = LoadFirmwareStream(file, guarded.image);
  std::fclose(file);

  for (uint8_t b : guarded.before) {
    if (b != kGuard) std::abort();
  }
  for (uint8_t b : guarded.after) {
    if (b != kGuard) std::abort();
  }
  if ((result == 0) != valid) std::abort();
  if (result == 0) {
    for (std::size_t i = 0; i < kImage; ++i) {
      const int want = expected[i] < 0 ? 0xFF : expected[i];
      if (guarded.image.bytes[i] != want) std::abort();
    }
  }

  // The splitter hands out the same lines whatever pieces the file arrives in: whole, and in
  // pieces whose sizes the input's own bytes choose.
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  if (SplitInPieces(whole, 0) != SplitInPieces(whole, 1)) std::abort();
  return 0;
}
