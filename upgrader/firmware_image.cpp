/*
 * Turns a text of hex records into a firmware image. The stream reader feeds the file to the
 * splitter piece by piece, and each line that comes out is decoded, checked and then placed. That
 * order matters: the check relies on decoded fields, and the placing has no bounds test of its
 * own. The first refused line ends the reading, and a stream read to its end must still have
 * placed data and shown an end-of-file record. Reading only builds a verdict; the load functions
 * print it.
 */
#include "firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "platform.h"
#include "run_state.h"

namespace {

constexpr char kFileNotFound[] = "\n\n !!! File not found. Press any key to exit ... ";
constexpr char kInvalidRecord[] = "\n\n !!! Invalid record Format.";
constexpr char kNoData[] = "\n\n !!! No firmware data in file.";
constexpr char kNoEndOfFile[] = "\n\n !!! No end-of-file record: the file may be cut short.";

LoadVerdict Refused(const char* message) {
  return {-1, message};
}

LoadVerdict Unreadable(const std::string& reason) {
  return {-1, "\n\n !!! Firmware file cannot be read: " + reason + "."};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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
  // A line "AB", three CRs and an LF has 6 characters and counts as 6 - 2 = 4.
  return crs > 1 ? line.size() - (crs - 1) : line.size();
}

// High byte first: 0x12 and 0x34 give 0x1234.
uint16_t RecordAddress(const DecodedLine& line) {
  return static_cast<uint16_t>(line.bytes[kAddressHighField] << 8 | line.bytes[kAddressLowField]);
}

}  // namespace

DecodedLine DecodeLine(std::string_view line) {
  DecodedLine out;
  // Tested before any decoding, since this limit is what bounds the number of bytes stored below.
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
      // A CR or LF ends the digits, and the bytes so far stand only if nothing but a line end
      // follows.
      if (!IsLineEnd(line.substr(pos))) out.fault = LineFault::kJunkAfterCr;
      return out;
    }
    const int hi = HexValue(high);
    if (hi < 0) {
      out.fault = LineFault::kNotHexDigit;
      return out;
    }
    // The second digit must exist before it is read; a pair cut by the line end is an odd digit
    // count.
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
    // Kept modulo 256, over every byte of the line including the checksum.
    out.sum = static_cast<uint8_t>(out.sum + byte);
  }
  return out;
}

// Only the last line lacks its LF: a line cut as too long holds more than CRs, since the
// splitter keeps each run of them as one.
bool IsEmptyLine(std::string_view line) {
  return !line.empty() && IsLineEnd(line);
}

LineFault CheckRecord(const DecodedLine& line) {
  if (line.fault != LineFault::kNone) return line.fault;
  // The first test guards the second: the byte count field is looked at only once enough bytes
  // were decoded. A line longer than its count demands passes, and its extra bytes still enter the
  // sum.
  if (line.count < kRecordOverhead || line.count < kRecordOverhead + line.bytes[kByteCountField]) {
    return LineFault::kTooShort;
  }
  // The checksum byte brings a good record to zero: 00 + 00 + 00 + 01 + FF = 0x100, which leaves
  // 0.
  if (line.sum != 0) return LineFault::kBadChecksum;
  const std::size_t byteCount = line.bytes[kByteCountField];
  // The end is computed wider than 16 bits, so 0xFFFF + 2 gives 0x10001 and does not wrap to a low
  // address. A record may end exactly at the image's end.
  if (line.bytes[kRecordTypeField] == kDataRecord && byteCount != 0 &&
      RecordAddress(line) + byteCount > kImageSize) {
    return LineFault::kPastImage;
  }
  return LineFault::kNone;
}

// Call it only for a line that CheckRecord passed. Where records overlap, the later one overwrites
// the earlier, and both count in the returned sizes.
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

namespace {

// Keeps each run of CRs in text[0, length) as one CR; returns the new length.
std::size_t FoldCrRuns(char* text, std::size_t length) {
  // Works in place, as the write position never passes the read position: "A", three CRs and "B"
  // shrink from 5 characters to 3.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\r' && kept > 0 && text[kept - 1] == '\r') continue;
    text[kept++] = text[i];
  }
  return kept;
}

}  // namespace

// Keeps a view, not a copy: the piece must stay unchanged until Next has returned false, and
// feeding earlier loses what was left.
void LineSplitter::Feed(std::string_view piece) {
  rest_ = piece;
}

// The line handed out points into the piece or into the carry, so use it before the next call.
bool LineSplitter::Next(std::string_view& line) {
  while (!rest_.empty()) {
    const auto* lf = static_cast<const char*>(std::memchr(rest_.data(), '\n', rest_.size()));
    const std::size_t take =
        lf != nullptr ? static_cast<std::size_t>(lf - rest_.data()) + 1 : rest_.size();
    if (dropping_) {
      rest_.remove_prefix(take);
      // The rest of a line already handed out is skipped through its LF, which may come only in a
      // later piece.
      dropping_ = lf == nullptr;
      continue;
    }
    // A line that lies whole in the piece and would fit the carry needs no copy.
    if (length_ == 0 && lf != nullptr && take <= carry_.size()) {
      line = rest_.substr(0, take);
      rest_.remove_prefix(take);
      return true;
    }
    std::size_t used = 0;
    for (; used < take; ++used) {
      const char c = rest_[used];
      // Folding starts only when the carry fills up: the CR runs stored so far are squeezed to
      // make room, and from then on repeated CRs are left out as they arrive.
      if (length_ == carry_.size() && !folding_) {
        length_ = FoldCrRuns(carry_.data(), length_);
        folding_ = true;
      }
      if (folding_ && c == '\r' && length_ > 0 && carry_[length_ - 1] == '\r') continue;
      if (length_ == carry_.size()) break;
      carry_[length_++] = c;
    }
    rest_.remove_prefix(used);
    if (used < take) {
      dropping_ = true;  // the carry is full and the line goes on
    } else if (lf == nullptr) {
      return false;  // the line goes on in the next piece
    }
    line = std::string_view(carry_.data(), length_);
    length_ = 0;
    folding_ = false;
    return true;
  }
  return false;
}

bool LineSplitter::Finish(std::string_view& line) {
  // Only the state is reset; the characters stay in the carry for the view returned below.
  std::size_t length = length_;
  length_ = 0;
  folding_ = false;
  // What was being skipped belongs to a line that Next already returned.
  if (dropping_) return false;
  // One trailing mark is not part of the last line, and a mark standing alone gives no line.
  if (length > 0 && carry_[length - 1] == kEndOfFileMark) --length;
  if (length == 0) return false;
  line = std::string_view(carry_.data(), length);
  return true;
}

namespace {

// The loader's record rules over the lines of one file.
struct FileRecords {
  FirmwareImage& image;
  std::size_t placed = 0;
  bool endOfFile = false;
  LineFault fault = LineFault::kNone;

  // False for a refused line, which ends the reading.
  bool Take(std::string_view text) {
    if (IsEmptyLine(text)) return true;
    const DecodedLine line = DecodeLine(text);
    fault = CheckRecord(line);
    if (fault != LineFault::kNone) return false;
    placed += PlaceRecord(line, image);
    // Stays set once seen; lines after the end-of-file record are still checked and placed.
    endOfFile = endOfFile || IsEndOfFile(line);
    return true;
  }
};

}  // namespace

LoadVerdict ReadFirmwareStream(std::FILE* file, FirmwareImage& image) {
  // Bytes that no record covers keep this value. A refused file may leave the image partly
  // written, so the verdict decides whether it can be used.
  image.bytes.fill(0xFF);
  FileRecords records{image};
  LineSplitter splitter;
  std::array<char, 1 << 16> buffer;
  std::string_view text;
  bool refused = false;
  while (!refused) {
    const long got = ReadFirmwareBytes(file, buffer.data(), buffer.size());
    if (got < 0) return Unreadable(ReadFailureReason());
    if (got == 0) break;
    theRun.NoteLoadProgress();
    splitter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    // Drained before the next read, which overwrites the buffer the splitter's view points into.
    while (!refused && splitter.Next(text))
      refused = !records.Take(text);
  }
  if (!refused && splitter.Finish(text)) refused = !records.Take(text);
  if (refused) {
    LoadVerdict verdict = Refused(kInvalidRecord);
    verdict.lineFault = records.fault;
    return verdict;
  }
  // An empty download would only erase the controllers.
  if (records.placed == 0) return Refused(kNoData);
  // An interrupted download or copy ends at a line end like a whole file.
  if (!records.endOfFile) return Refused(kNoEndOfFile);
  return {};
}

LoadVerdict ReadFirmwareImage(const char* path, FirmwareImage& image) {
  const FirmwareFile opened = OpenFirmwareFile(path);
  if (opened.file == nullptr) {
    return opened.missing ? Refused(kFileNotFound) : Unreadable(opened.reason);
  }
  LoadVerdict verdict = ReadFirmwareStream(opened.file, image);
  // The stream reader leaves the file open for its caller, so it is closed here whatever the
  // verdict.
  std::fclose(opened.file);
  return verdict;
}

int32_t PrintVerdict(const LoadVerdict& verdict) {
  // Printed through "%s", since a failure reason inside the message could contain a percent sign.
  if (!verdict.message.empty()) PrintLastWord("%s", verdict.message.c_str());
  return verdict.result;
}

int32_t LoadFirmwareImage(const char* path, FirmwareImage& image) {
  return PrintVerdict(ReadFirmwareImage(path, image));
}

int32_t LoadFirmwareStream(std::FILE* file, FirmwareImage& image) {
  return PrintVerdict(ReadFirmwareStream(file, image));
}
