#include "firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kFileNotFound[] = "\n\n !!! File not found. Press any key to exit ... ";
constexpr char kInvalidRecord[] = "\n\n !!! Invalid record Format.";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hands out the file's lines, LF included, each cut at kMaxLineLength + 1 characters so that
// an overlong line still shows as one. A cut line leaves the reader mid-line; the loader stops
// at such a line anyway.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}

  // False at the end of the file or on a read error; failed() tells the two apart.
  bool Next(std::string_view& line) {
    std::size_t length = 0;
    for (;;) {
      if (begin_ == end_ && !Refill()) {
        if (failed_ || length == 0) return false;
        break;  // last line without a line end
      }
      const char* start = buffer_.data() + begin_;
      const std::size_t available = end_ - begin_;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - start) + 1 : available;
      if (length == 0 && lf != nullptr && take <= carry_.size()) {
        begin_ += take;
        line = std::string_view(start, take);
        return true;
      }
      const std::size_t copy = std::min(take, carry_.size() - length);
      std::memcpy(carry_.data() + length, start, copy);
      length += copy;
      begin_ += copy;
      if (lf != nullptr || length == carry_.size()) break;
    }
    line = std::string_view(carry_.data(), length);
    return true;
  }

  bool failed() const { return failed_; }

 private:
  bool Refill() {
    begin_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (end_ == 0) failed_ = std::ferror(file_) != 0;
    return end_ != 0;
  }

  std::FILE* file_;
  std::array<char, 1 << 16> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::array<char, kMaxLineLength + 1> carry_;
  bool failed_ = false;
};

uint16_t RecordAddress(const DecodedLine& line) {
  return static_cast<uint16_t>(line.bytes[kAddressHighField] << 8 | line.bytes[kAddressLowField]);
}

}  // namespace

DecodedLine DecodeLine(std::string_view line) {
  DecodedLine out;
  if (line.size() > kMaxLineLength) {
    out.fault = LineFault::kTooLong;
    return out;
  }
  if (line.empty() || line.front() != ':') {
    out.fault = LineFault::kNoStartCode;
    return out;
  }
  for (std::size_t pos = 1; pos < line.size(); pos += 2) {
    const char high = line[pos];
    if (high == '\r' || high == '\n') {
      const std::string_view end = line.substr(pos);
      if (end != "\r\n" && end != "\n" && end != "\r") out.fault = LineFault::kJunkAfterCr;
      return out;
    }
    const int hi = HexValue(high);
    if (hi < 0) {
      out.fault = LineFault::kNotHexDigit;
      return out;
    }
    if (pos + 1 == line.size() || line[pos + 1] == '\r' || line[pos + 1] == '\n') {
      out.fault = LineFault::kOddDigits;
      return out;
    }
    const int lo = HexValue(line[pos + 1]);
    if (lo < 0) {
      out.fault = LineFault::kNotHexDigit;
      return out;
    }
    const auto byte = static_cast<uint8_t>(hi << 4 | lo);
    out.bytes[out.count++] = byte;
    out.sum = static_cast<uint8_t>(out.sum + byte);
  }
  return out;
}

LineFault CheckRecord(const DecodedLine& line) {
  if (line.fault != LineFault::kNone) return line.fault;
  if (line.count < kRecordOverhead || line.count < kRecordOverhead + line.bytes[kByteCountField]) {
    return LineFault::kTooShort;
  }
  if (line.sum != 0) return LineFault::kBadChecksum;
  const std::size_t byteCount = line.bytes[kByteCountField];
  if (line.bytes[kRecordTypeField] == kDataRecord && byteCount != 0 &&
      RecordAddress(line) + byteCount > kImageSize) {
    return LineFault::kPastImage;
  }
  return LineFault::kNone;
}

void PlaceRecord(const DecodedLine& line, FirmwareImage& image) {
  const std::size_t byteCount = line.bytes[kByteCountField];
  if (line.bytes[kRecordTypeField] != kDataRecord || byteCount == 0) return;
  const auto* data = line.bytes.data() + kFirstDataField;
  std::copy(data, data + byteCount, image.bytes.begin() + RecordAddress(line));
}

int32_t LoadFirmwareStream(std::FILE* file, FirmwareImage& image) {
  image.bytes.fill(0xFF);
  LineReader reader(file);
  std::string_view text;
  bool refused = false;
  while (!refused && reader.Next(text)) {
    const DecodedLine line = DecodeLine(text);
    refused = CheckRecord(line) != LineFault::kNone;
    if (!refused) PlaceRecord(line, image);
  }
  if (refused || reader.failed()) {
    std::printf("%s", kInvalidRecord);
    return -1;
  }
  return 0;
}

int32_t LoadFirmwareImage(const char* path, FirmwareImage& image) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::printf("%s", kFileNotFound);
    return -1;
  }
  const int32_t result = LoadFirmwareStream(file, image);
  std::fclose(file);
  return result;
}
