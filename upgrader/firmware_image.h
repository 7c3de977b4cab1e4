// The firmware image and its loader.
//
// The firmware file is Intel HEX restricted to 16-bit data records inside the image. Decoding a
// line is pure (DecodeLine, CheckRecord, PlaceRecord); ReadFirmwareImage is the file loop around
// it, and PrintVerdict the only part that prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

inline constexpr std::size_t kImageSize = 0x7800;  // 30,720 bytes of controller flash

struct FirmwareImage {
  std::array<uint8_t, kImageSize> bytes;
};

// Longest record line accepted, line end included: the colon, 38 digit pairs, CR and LF.
inline constexpr std::size_t kMaxLineLength = 79;
// Most bytes one accepted line can decode to (colon, then 39 pairs and no line end).
inline constexpr std::size_t kMaxDecodedBytes = (kMaxLineLength - 1) / 2;

// Decoded-byte positions of a record's fields.
inline constexpr std::size_t kByteCountField = 0;
inline constexpr std::size_t kAddressHighField = 1;
inline constexpr std::size_t kAddressLowField = 2;
inline constexpr std::size_t kRecordTypeField = 3;
inline constexpr std::size_t kFirstDataField = 4;
// Byte count, two address bytes, record type and checksum.
inline constexpr std::size_t kRecordOverhead = 5;
inline constexpr uint8_t kDataRecord = 0x00;
inline constexpr uint8_t kEndOfFileRecord = 0x01;
// The DOS end-of-file mark. As the very last byte of a file it is no part of the text.
inline constexpr char kEndOfFileMark = 0x1A;

enum class LineFault {
  kNone,
  kTooLong,      // more than kMaxLineLength characters
  kNoStartCode,  // first character is not ':'
  kNotHexDigit,  // a character of a pair is no hex digit (blanks included)
  kOddDigits,    // a digit without its partner before the line end
  kJunkAfterCr,  // something other than LF follows the CR
  kTooShort,     // fewer than kRecordOverhead + byte count bytes
  kBadChecksum,  // the 8-bit sum of all decoded bytes is not 0
  kPastImage,    // a data record reaching past kImageSize
};

struct DecodedLine {
  std::array<uint8_t, kMaxDecodedBytes> bytes{};
  std::size_t count = 0;
  uint8_t sum = 0;
  LineFault fault = LineFault::kNone;  // first fault of the text itself
};

// Decodes one line as read from the file: the record text, then its line end: LF, one or more
// CRs followed by LF or by nothing, or nothing at all. CRs after the first of a line end do not
// count toward kMaxLineLength. Digits of either case mean their value. Never reads outside
// `line`.
DecodedLine DecodeLine(std::string_view line);

// True for a line with nothing before its line end: LF, or one or more CRs and then LF or, on
// the file's last line, nothing (a stray CR after the last record's CR LF, as objcopy and
// srec_cat take it). Such a line is skipped, not decoded.
bool IsEmptyLine(std::string_view line);

// The first reason to refuse a decoded line, or kNone.
LineFault CheckRecord(const DecodedLine& line);

// Copies the data of an accepted data record into the image and returns how many bytes it
// placed; other records place nothing. Precondition: CheckRecord(line) == LineFault::kNone.
std::size_t PlaceRecord(const DecodedLine& line, FirmwareImage& image);

// True for an accepted end-of-file record (type 01). It ends nothing: later records are still
// read and placed, but a file that holds none may have been cut short.
bool IsEndOfFile(const DecodedLine& line);

// Splits a firmware file's bytes into lines, fed in pieces of any size as they are read. The one
// place of the rules that take a line as a whole:
//   - each line is handed out with its LF; only the file's last line may lack one;
//   - a line is handed out as it stands when it fits in kMaxLineLength + 1 characters; one that
//     does not is copied with each run of CRs kept as one CR, and if it still does not fit it is
//     cut there, so that it shows as too long, and the rest of it, up to its LF, is dropped;
//   - a single end-of-file mark (0x1A) as the very last byte of the file is no part of it.
// A line handed out points into the piece last fed or into the splitter's own copy; it stays
// valid until the next call.
class LineSplitter {
 public:
  // The next bytes of the file. The piece before must be used up: Next has returned false.
  void Feed(std::string_view piece);
  // The next line of the bytes fed so far that ends in its LF, or one cut as too long; false when
  // they hold no more.
  bool Next(std::string_view& line);
  // At the end of the file: its last line, which has no LF; false when there is none.
  bool Finish(std::string_view& line);

 private:
  std::string_view rest_;
  std::array<char, kMaxLineLength + 1> carry_{};
  std::size_t length_ = 0;  // characters of an unfinished line in carry_
  bool folding_ = false;    // the line does not fit as it stands: its CR runs are kept as one
  bool dropping_ = false;   // the line was cut: what is left of it is dropped up to its LF
};

// What a load came to: 0, or -1 with the failure message to print.
struct LoadVerdict {
  int32_t result = 0;
  std::string message;                     // empty for 0
  LineFault lineFault = LineFault::kNone;  // for a refused line: why it was refused
};

// Fills `image` from the file at `path` (UTF-8) and prints nothing. Refused, in this order: a
// file that cannot be opened or read; the first refused line; a file whose records place no
// byte at all; a file with no end-of-file record. On a refused file the image holds what
// earlier lines placed and must not be sent.
LoadVerdict ReadFirmwareImage(const char* path, FirmwareImage& image);

// The same from a stream opened in binary mode, which stays open: the cannot-be-read, the
// invalid-record, the no-data or the no-end-of-file verdict on failure.
LoadVerdict ReadFirmwareStream(std::FILE* file, FirmwareImage& image);

// Prints the verdict's message, if any, and returns its result.
int32_t PrintVerdict(const LoadVerdict& verdict);

// ReadFirmwareImage and ReadFirmwareStream, then PrintVerdict.
int32_t LoadFirmwareImage(const char* path, FirmwareImage& image);
int32_t LoadFirmwareStream(std::FILE* file, FirmwareImage& image);
