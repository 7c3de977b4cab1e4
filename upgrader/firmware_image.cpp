#include "firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "platform.h"

namespace {

constexpr char kFileNotFound[] = "\n\n !!! File not found. Press any key to exit ... ";
constexpr char kInvalidRecord[] = "\n\n !!! Invalid record Format.";
constexpr char kNoData[] = "\n\n !!! No firmware data in file.";
constexpr char kNoEndOfFile[] = "\n\n !!! No end-of-file record: the file may be cut short.";
constexpr char kUnreadable[] = "\n\n !!! Firmware file cannot be read: %s.";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hands out the file's lines, LF included, each cut at kMaxLineLength + 1 characters so that
// an overlong line still shows as one. A cut line leaves the reader mid-line; the loader stops
// at such a line anyway. A line that does not fit as it stands is copied with each run of CRs
// kept as one CR: extra CRs of a line end do not count toward its length, and a CR run
// followed by anything but LF is refused all the same. A single end-of-file mark as the very
// last byte of the file is dropped.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}

  // False at the end of the file or on a read error; failed() tells the two apart.
  bool Next(std::string_view& line) {
    std::size_t length = 0;
    for (;;) {
      if (AtEnd()) break;
      const char* start = buffer_.data() + begin_;
      const std::size_t available = end_ - begin_;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - start) + 1 : available;
      if (length == 0 && lf != nullptr && take <= carry_.size()) {
        begin_ += take;
        line = std::string_view(start, take);
        return true;
      }
      std::size_t used = 0;
      while (used < take && length < carry_.size()) {
        const char c = start[used++];
        if (c == '\r' && length > 0 && carry_[length - 1] == '\r') continue;
        carry_[length++] = c;
      }
      begin_ += used;
      if (lf != nullptr && used == take) break;
      if (length == carry_.size()) {
        AtEnd();  // a line that fills the carry may still be the file's last
        break;
      }
    }
    if (failed_) return false;
    // Only a line without its LF can hold the last byte of the file.
    if (atEnd_ && length > 0 && carry_[length - 1] == kEndOfFileMark) --length;
    if (length == 0) return false;
    line = std::string_view(carry_.data(), length);
    return true;
  }

  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

 private:
  // True once every byte of the file has been handed out, or the read failed.
  bool AtEnd() {
    if (begin_ != end_ || atEnd_) return atEnd_;
    begin_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (end_ == 0) {
      atEnd_ = true;
      failed_ = std::ferror(file_) != 0;
      if (failed_) failure_ = ReadFailureReason();
    }
    return atEnd_;
  }

  std::FILE* file_;
  std::array<char, 1 << 16> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::array<char, kMaxLineLength + 1> carry_;
  bool atEnd_ = false;
  bool failed_ = false;
  std::string failure_;
};

// LF, or one or more CRs followed by LF or by nothing.
bool IsLineEnd(std::string_view end) {
  if (end.ends_with('\n')) end.remove_suffix(1);
  return end.find_first_not_of('\r') == std::string_view::npos;
}

// The length of a line with each CR after the first of its line end left out.
std::size_t EffectiveLength(std::string_view line) {
  std::string_view body = line;
  if (body.ends_with('\n')) body.remove_suffix(1);
  const std::size_t lastKept = body.find_last_not_of('\r');
  const std::size_t crs = body.size() - (lastKept == std::string_view::npos ? 0 : lastKept + 1);
  return crs > 1 ? line.size() - (crs - 1) : line.size();
}

uint16_t RecordAddress(const DecodedLine& line) {
  return static_cast<uint16_t>(line.bytes[kAddressHighField] << 8 | line.bytes[kAddressLowField]);
}

}  // namespace

DecodedLine DecodeLine(std::string_view line) {
  DecodedLine out;
  if (EffectiveLength(line) > kMaxLineLength) {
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
      if (!IsLineEnd(line.substr(pos))) out.fault = LineFault::kJunkAfterCr;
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

bool IsEmptyLine(std::string_view line) {
  return line.ends_with('\n') && IsLineEnd(line);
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

std::size_t PlaceRecord(const DecodedLine& line, FirmwareImage& image) {
  const std::size_t byteCount = line.bytes[kByteCountField];
  if (line.bytes[kRecordTypeField] != kDataRecord || byteCount == 0) return 0;
  const auto* data = line.bytes.data() + kFirstDataField;
  std::copy(data, data + byteCount, image.bytes.begin() + RecordAddress(line));
  return byteCount;
}

bool IsEndOfFile(const DecodedLine& line) {
  return line.bytes[kRecordTypeField] == kEndOfFileRecord;
}

int32_t LoadFirmwareStream(std::FILE* file, FirmwareImage& image) {
  image.bytes.fill(0xFF);
  LineReader reader(file);
  std::string_view text;
  bool refused = false;
  bool endOfFile = false;
  std::size_t placed = 0;
  while (reader.Next(text)) {
    if (IsEmptyLine(text)) continue;
    const DecodedLine line = DecodeLine(text);
    refused = CheckRecord(line) != LineFault::kNone;
    if (refused) break;
    placed += PlaceRecord(line, image);
    endOfFile = endOfFile || IsEndOfFile(line);
  }
  if (reader.failed()) {
    Print(kUnreadable, reader.failure().c_str());
    return -1;
  }
  if (refused) {
    Print("%s", kInvalidRecord);
    return -1;
  }
  if (placed == 0) {
    // An empty download would only erase the controllers.
    Print("%s", kNoData);
    return -1;
  }
  if (!endOfFile) {
    // An interrupted download or copy ends at a line end like a whole file.
    Print("%s", kNoEndOfFile);
    return -1;
  }
  return 0;
}

int32_t LoadFirmwareImage(const char* path, FirmwareImage& image) {
  const FirmwareFile opened = OpenFirmwareFile(path);
  if (opened.file == nullptr) {
    if (opened.missing) {
      Print("%s", kFileNotFound);
    } else {
      Print(kUnreadable, opened.reason.c_str());
    }
    return -1;
  }
  const int32_t result = LoadFirmwareStream(opened.file, image);
  std::fclose(opened.file);
  return result;
}
