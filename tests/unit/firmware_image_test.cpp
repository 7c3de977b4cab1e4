/*
 * Tests how lines of hex records are split, decoded, checked and placed in a firmware image, from
 * a single line up to a whole file on disk. The first table drives DecodeLine followed by
 * CheckRecord; the second drives LineSplitter through Split, which must give the same lines
 * wherever a file is cut into pieces. The ImageFile fixture then writes text to a temporary file
 * and loads it, so that the steps are exercised together, also around the 64 KiB read boundary.
 * The last tests cover paths and streams that cannot be opened or read. Expected messages are
 * compared character for character with captured stdout, so a reworded message breaks these tests
 * too.
 */
#include "firmware_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One row of the line table: a raw line with its line end, and the fault that CheckRecord must
// report for it, kNone meaning accepted.
struct LineCase {
  // Becomes part of the test's name, where GoogleTest takes letters, digits and underscores but no
  // blanks; it must also be unique in its table.
  const char* name;
  std::string line;
  LineFault fault;
  std::vector<uint8_t> bytes;  // checked when the line is accepted
};

// A record line of `dataBytes` data bytes 0x00, 0x01, ... at 0x0000, with its checksum.
std::string RecordOf(std::size_t dataBytes, const char* end = "\r\n") {
  char text[32];  // room for any size_t in hex, as an unoptimised build checks
  // The address and type fields are zero and add nothing, so the sum starts from the byte count
  // alone.
  unsigned sum = static_cast<unsigned>(dataBytes);
  std::string line = ":";
  // Two digits hold the count up to 255 data bytes; beyond that the field would widen and shift
  // the rest of the record.
  std::snprintf(text, sizeof text, "%02zX000000", dataBytes);
  line += text;
  for (std::size_t i = 0; i < dataBytes; ++i) {
    std::snprintf(text, sizeof text, "%02zX", i);
    line += text;
    sum += static_cast<unsigned>(i);
  }
  // The checksum brings the sum of the whole record to 0 modulo 256. For two data bytes the sum is
  // 2 + 0 + 1 = 3, so it is FD; the outer mask turns 0x100 into 00 when the sum is already a
  // multiple of 256.
  std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text + end;
}

// Several rows isolate one rule by satisfying the others. ":01000000FF" sums to 0x100 but lacks a
// byte for its count of 1, so it is too short, not a bad checksum. PastImage puts two bytes at
// 0x77FF, the second of them past the end, while EndsAtImageEnd puts one there and passes. A run
// of CRs counts as one character at most: 77 characters plus CR CR LF pass at 80, but 79 plus a
// single CR do not.
const std::vector<LineCase>& LineCases() {
  // Built once and kept for the life of the program, so the reference returned stays valid.
  static const std::vector<LineCase> cases = {
      {"DataRecord",
       ":0400100012345678D8\r\n",
       LineFault::kNone,
       {0x04, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD8}},
      {"EndOfFile", ":00000001FF\r\n", LineFault::kNone, {0x00, 0x00, 0x00, 0x01, 0xFF}},
      {"LineFeedOnly", ":00000001FF\n", LineFault::kNone, {0x00, 0x00, 0x00, 0x01, 0xFF}},
      {"NoLineEnd", ":00000001FF", LineFault::kNone, {0x00, 0x00, 0x00, 0x01, 0xFF}},
      {"CrAtEndOfFile", ":00000001FF\r", LineFault::kNone, {0x00, 0x00, 0x00, 0x01, 0xFF}},
      {"LowercaseDigits",
       ":0400100012345678d8\r\n",
       LineFault::kNone,
       {0x04, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD8}},
      {"LowercaseInLowDigit",
       ":010000000af5\r\n",
       LineFault::kNone,
       {0x01, 0x00, 0x00, 0x00, 0x0A, 0xF5}},
      {"ExtraPairsEnterTheSum",
       ":0100000011AA44\r\n",
       LineFault::kNone,
       {0x01, 0x00, 0x00, 0x00, 0x11, 0xAA, 0x44}},
      {"SeventyNineCharacters", RecordOf(33), LineFault::kNone, {}},
      {"EightyCharacters", RecordOf(34, "\n"), LineFault::kTooLong, {}},
      {"ThirtyFourBytesWithoutLineEnd", RecordOf(34, ""), LineFault::kNone, {}},
      {"CrCrLf", ":00000001FF\r\r\n", LineFault::kNone, {0x00, 0x00, 0x00, 0x01, 0xFF}},
      {"CrCrAtEndOfFile", ":00000001FF\r\r", LineFault::kNone, {0x00, 0x00, 0x00, 0x01, 0xFF}},
      {"ExtraCrsDoNotCount", RecordOf(33, "\r\r\r\r\n"), LineFault::kNone, {}},
      {"EightyCharactersWithCrCrLf", RecordOf(33, "\r\r\n"), LineFault::kNone, {}},
      {"EightyCharactersEndingInOneCr", RecordOf(34, "\r"), LineFault::kTooLong, {}},
      {"CrCrThenJunk", ":00000001FF\r\rX\n", LineFault::kJunkAfterCr, {}},
      {"CrRunInsideLine", ":000000\r\r01FF\r\n", LineFault::kJunkAfterCr, {}},
      {"MissingChecksumOnly", ":01000000FF\r\n", LineFault::kTooShort, {}},
      {"NoColon", "00000001FF\r\n", LineFault::kNoStartCode, {}},
      {"NoColonZeroSum", "X00000000\r\n", LineFault::kNoStartCode, {}},
      {"BlankLine", "\r\n", LineFault::kNoStartCode, {}},
      {"EmptyLine", "", LineFault::kNoStartCode, {}},
      {"OddDigits", ":00000001F\r\n", LineFault::kOddDigits, {}},
      {"OddDigitsNoLineEnd", ":00000001FFF", LineFault::kOddDigits, {}},
      {"TrailingBlank", ":00000001FF \r\n", LineFault::kNotHexDigit, {}},
      {"TrailingBlanks", ":00000001FF  \r\n", LineFault::kNotHexDigit, {}},
      {"BlankInsidePair", ":00000001F F\r\n", LineFault::kNotHexDigit, {}},
      {"NotHex", ":0000000G01\r\n", LineFault::kNotHexDigit, {}},
      {"HighBitCharacter", ":00000001\xC6\xC6\r\n", LineFault::kNotHexDigit, {}},
      {"JunkAfterCr", ":00000001FF\r:00000001FF\r\n", LineFault::kJunkAfterCr, {}},
      {"ColonOnly", ":\r\n", LineFault::kTooShort, {}},
      {"ShorterThanByteCount", ":0400100012343C\r\n", LineFault::kTooShort, {}},
      {"BadChecksum", ":0400100012345678D9\r\n", LineFault::kBadChecksum, {}},
      {"PastImage", ":0277FF00112255\r\n", LineFault::kPastImage, {}},
      {"EndsAtImageEnd",
       ":0177FF001178\r\n",
       LineFault::kNone,
       {0x01, 0x77, 0xFF, 0x00, 0x11, 0x78}},
      {"NonDataRecordBeyondImage",
       ":02FFFF040000FC\r\n",
       LineFault::kNone,
       {0x02, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0xFC}},
      {"EmptyDataRecordBeyondImage",
       ":00FFFF0002\r\n",
       LineFault::kNone,
       {0x00, 0xFF, 0xFF, 0x00, 0x02}},
  };
  return cases;
}

// GoogleTest lists these tests under Table/LineDecoding, apart from the plain TEST below that uses
// the name LineDecoding without the fixture.
class LineDecoding : public testing::TestWithParam<LineCase> {};

TEST_P(LineDecoding, AcceptsOrRefuses) {
  const LineCase& c = GetParam();
  const DecodedLine decoded = DecodeLine(c.line);
  EXPECT_EQ(CheckRecord(decoded), c.fault);
  // Accepted rows with an empty byte list, the long generated ones, are checked for their fault
  // alone.
  if (c.fault == LineFault::kNone && !c.bytes.empty()) {
    // Only the first `count` elements belong to the line; the array behind them is larger than
    // most records.
    EXPECT_EQ(std::vector<uint8_t>(decoded.bytes.begin(), decoded.bytes.begin() + decoded.count),
              c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LineDecoding, testing::ValuesIn(LineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Ties the length limit to the record layout: 1 colon, 8 header digits, 66 data digits, 2 checksum
// digits and CR LF make 79 characters. The 38 decoded bytes are 4 of header, 33 of data and 1
// checksum, and the checksum brings their sum to 0.
TEST(LineDecoding, SeventyNineCharacterRecordIsThirtyThreeDataBytes) {
  const std::string line = RecordOf(33);
  ASSERT_EQ(line.size(), kMaxLineLength);
  const DecodedLine decoded = DecodeLine(line);
  EXPECT_EQ(decoded.count, 38u);
  EXPECT_EQ(decoded.sum, 0);
}

// One row of the splitter table: a file's text and the lines it must give, line ends included.
struct SplitCase {
  const char* name;
  std::string file;
  std::vector<std::string> lines;
};

// These lengths sit around the splitter's limit of 80 characters, one more than a record may have,
// so that a line that is too long still reaches the decoder as too long. With 77 characters, CR CR
// LF makes exactly 80 and stays as it stands.
const std::string k77(77, 'x');
const std::string k79(79, 'x');
const std::string k80(80, 'x');

// CR runs are folded to a single CR when a line would not fit: 77 characters with four CRs and LF
// are 82, and come out as 79. What still exceeds 80 is cut there and the rest dropped up to its
// LF, so the next line starts clean. A 0x1A is dropped only as the very last character of the
// file; of two at the end, the first stays.
const std::vector<SplitCase>& SplitCases() {
  static const std::vector<SplitCase> cases = {
      {"Empty", "", {}},
      {"LineEnds", ":00\r\n:01\n:02\r\r\n", {":00\r\n", ":01\n", ":02\r\r\n"}},
      {"LastLineWithoutLf", "a\nb", {"a\n", "b"}},
      {"EmptyLinesAreLines", "\n\r\n\r\r\n", {"\n", "\r\n", "\r\r\n"}},
      {"LoneCrAtTheEnd", "a\n\r", {"a\n", "\r"}},
      {"FinalMark", "a\n\x1A", {"a\n"}},
      {"FinalMarkAfterALastLine", "a\nb\x1A", {"a\n", "b"}},
      {"MarkAlone", "\x1A", {}},
      {"TwoFinalMarks", "a\n\x1A\x1A", {"a\n", "\x1A"}},
      {"MarkInsideALine", "a\x1A\n", {"a\x1A\n"}},
      {"MarkBeforeALineEnd", "a\n\x1A\r\n", {"a\n", "\x1A\r\n"}},
      {"LongestLineAsItStands", k79 + "\n", {k79 + "\n"}},
      {"LongestLineWithCrRunAsItStands", k77 + "\r\r\n", {k77 + "\r\r\n"}},
      {"CrRunFoldedWhenTooLong", k77 + "\r\r\r\r\n", {k77 + "\r\n"}},
      {"CrRunInsideFoldedWhenTooLong", k77 + "\r\r\r\r" + "y\n", {k77 + "\ry\n"}},
      {"CrRunClosedByTheEndOfTheFile", k77 + "\r\r\r\r\r", {k77 + "\r"}},
      // A line that fits keeps its CR run, even after a folded one and carried over a cut.
      {"FoldingEndsWithItsLine", k77 + "\r\r\r\r\n" + "ab\r\r\n", {k77 + "\r\n", "ab\r\r\n"}},
      {"OneTooLongIsCut", k80 + "\nnext\n", {k80, "next\n"}},
      {"LongLineCutAndItsRestDropped", std::string(200, 'x') + "\r\nnext", {k80, "next"}},
      {"CutLineLastInTheFile", std::string(200, 'x'), {k80}},
      {"CutLineWithFinalMark", std::string(200, 'x') + "\x1A", {k80}},
      {"EightyCharactersEndingInTheMarkLastInTheFile", k79 + "\x1A", {k79}},
      {"MarkAsTheEightiethCharacterOfALineThatGoesOn", k79 + "\x1A\r\n", {k79 + "\x1A"}},
      {"EightyWithCrRunClosedByTheEndOfTheFile", k79 + "\r\r\r", {k79 + "\r"}},
  };
  return cases;
}

// Feeds `file` in the pieces that `cuts` (ascending offsets) make, and collects every line.
std::vector<std::string> Split(const std::string& file, const std::vector<std::size_t>& cuts) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::string_view line;
  std::size_t begin = 0;
  // The file's end closes the last piece, so an empty `cuts` feeds the file whole, and a cut at 0
  // or at the end adds an empty piece, which must change nothing.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(file.size());
  for (const std::size_t end : ends) {
    splitter.Feed(std::string_view(file).substr(begin, end - begin));
    // Drains the complete lines before the next Feed. Each view is copied into a string at once,
    // so the result does not depend on how long the splitter keeps the characters behind it.
    while (splitter.Next(line))
      lines.emplace_back(line);
    begin = end;
  }
  // A last line without LF can be given only once the input is known to be over, so Finish comes
  // after the final piece and is called once.
  if (splitter.Finish(line)) lines.emplace_back(line);
  return lines;
}

class LineSplitting : public testing::TestWithParam<SplitCase> {};

// The same lines whatever the pieces: whole, cut once at every point, and one byte at a time.
TEST_P(LineSplitting, GivesTheSameLinesForAnyPieces) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(Split(c.file, {}), c.lines);
  for (std::size_t cut = 0; cut <= c.file.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The braces make a vector that holds the one offset, not a vector of `cut` elements.
    EXPECT_EQ(Split(c.file, {cut}), c.lines);
  }
  std::vector<std::size_t> bytes;
  // Cutting at 1, 2, up to size - 1 makes pieces of one byte each; a file of three bytes gets cuts
  // 1 and 2, and the end of the file closes the third piece.
  for (std::size_t cut = 1; cut < c.file.size(); ++cut)
    bytes.push_back(cut);
  EXPECT_EQ(Split(c.file, bytes), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, LineSplitting, testing::ValuesIn(SplitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two cuts make three pieces, so a line can begin, go on and end in different ones. The file has
// 45 characters, which gives 46 * 47 / 2 = 1081 pairs, equal offsets included for an empty middle
// piece.
TEST(LineSplitting, ASmallFileSplitAtEveryPairOfPoints) {
  const std::string file = ":0100000011EE\r\n\r\n:0100010022DC\r\r\n:00000001FF\x1A";
  const std::vector<std::string> lines = {":0100000011EE\r\n", "\r\n", ":0100010022DC\r\r\n",
                                          ":00000001FF"};
  for (std::size_t first = 0; first <= file.size(); ++first) {
    for (std::size_t second = first; second <= file.size(); ++second) {
      SCOPED_TRACE(testing::Message() << first << ", " << second);
      // An assertion rather than an expectation: the first bad pair ends the test, and the trace
      // names its offsets.
      ASSERT_EQ(Split(file, {first, second}), lines);
    }
  }
}

// Loads `text` through a real file, as Vantrel does.
class ImageFile : public testing::Test {
 protected:
  void SetUp() override {
    // ctest runs the cases of this suite side by side: one file each.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(testing::TempDir()) /
            (std::string(test->name()) + "-" + std::to_string(::getpid()) + ".hex");
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a file that is already gone does not fail
    // the teardown.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // Loads `text` and returns what callers of LoadFirmwareImage get: 0 when accepted, -1 when
  // refused, with the message on stdout.
  int32_t Load(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it. Binary mode keeps CR, LF and 0x1A as given, and opening
    // truncates what an earlier load in the same test wrote.
    std::ofstream(path_, std::ios::binary) << text;
    return LoadFirmwareImage(path_.string().c_str(), image);
  }
  // As Load, but through ReadFirmwareImage, whose verdict tells which line fault refused the file;
  // the printed message is the same for different faults.
  LoadVerdict Verdict(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    return ReadFirmwareImage(path_.string().c_str(), image);
  }
  // GoogleTest makes a new fixture for each test, so no bytes carry over between tests; loads
  // within one test share this image.
  FirmwareImage image{};

 private:
  std::filesystem::path path_;
};

// Such a file would only erase the controllers.
TEST_F(ImageFile, FileThatPlacesNoByteIsRefused) {
  // In the last file the data record at 0x0010 is empty and the byte 0x11 sits in a type 04
  // record, which places nothing. Two of these files also lack an end-of-file record, yet the
  // missing data is what gets reported.
  const char* const files[] = {
      "",
      ":00000001FF\r\n",
      ":020000040001F9\r\n:00000001FF\r\n",
      ":00001000F0\r\n:0100000411EA\r\n",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Load(text), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n !!! No firmware data in file.");
  }
  testing::internal::CaptureStdout();
  // The data record comes after the end-of-file record and still counts.
  EXPECT_EQ(Load(":00000001FF\r\n:0177FF001178\r\n"), 0);  // one byte is enough
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(image.bytes[0x77FF], 0x11);
  // A placed byte counts whatever its value, the erased value included.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Load(":02000000FFFF00\r\n:00000001FF\r\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

constexpr char kInvalid[] = "\n\n !!! Invalid record Format.";
constexpr char kNoEnd[] = "\n\n !!! No end-of-file record: the file may be cut short.";

// One whole file and its outcome; the message also decides the expected return value, 0 when it is
// empty and -1 otherwise.
struct FileCase {
  const char* name;
  std::string text;
  const char* message;  // "" when the file is accepted
};

// What a whole file must hold: blank lines and a final end-of-file mark are no records, and a
// file cut short at a line end is told from a whole one by its end-of-file record.
TEST_F(ImageFile, FileLevelRules) {
  const std::string data = ":0100000011EE\r\n";
  const std::string end = ":00000001FF\r\n";
  // Where two rules are broken, the table fixes which is reported: a refused line comes before a
  // missing end-of-file record, and so does the absence of data. Length is judged after folding
  // and after the final mark is dropped: 79 characters and a mark pass, while 79 and three CRs
  // fold to 80 and fail.
  const FileCase cases[] = {
      {"whole file", data + end, ""},
      {"no end-of-file record", data, kNoEnd},
      {"no end-of-file record, last line without its line end", ":0100000011EE", kNoEnd},
      {"end-of-file record first", end + data, ""},
      {"end-of-file record without line end", data + ":00000001FF", ""},
      {"empty line in the middle", data + "\r\n" + end, ""},
      {"LF-only empty line in the middle", data + "\n" + end, ""},
      {"CR run before LF as an empty line", data + "\r\r\n" + end, ""},
      {"empty lines at the end", data + end + "\r\n\n", ""},
      {"empty first line", "\r\n" + data + end, ""},
      {"final end-of-file mark", data + end + "\x1A", ""},
      {"final end-of-file mark right after a record", data + ":00000001FF\x1A", ""},
      {"end-of-file mark followed by junk", data + end + "\x1A" + "junk", kInvalid},
      {"end-of-file mark followed by a line end", data + end + "\x1A\r\n", kInvalid},
      {"two end-of-file marks", data + end + "\x1A\x1A", kInvalid},
      {"end-of-file mark inside the file", data + "\x1A" + end, kInvalid},
      {"blank line", data + " \r\n" + end, kInvalid},
      // After the last record's line end, CRs alone are an empty last line; before more
      // records a CR is no line end.
      {"lone CR at the end", data + end + "\r", ""},
      {"CRs alone at the end", data + end + "\r\r\r", ""},
      {"CRs alone at the end, then the end-of-file mark", data + end + "\r\x1A", ""},
      {"lone CR before more records", data + "\r" + end, kInvalid},
      {"byte-order mark", "\xEF\xBB\xBF" + data + end, kInvalid},
      {"80 characters with CR CR LF", RecordOf(33, "\r\r\n") + end, ""},
      {"80 characters ending in one CR, last in the file", end + RecordOf(34, "\r"), kInvalid},
      {"79 characters and the end-of-file mark, last in the file", end + RecordOf(34, "\x1A"), ""},
      {"end-of-file mark as the 80th character of a line that goes on",
       end + RecordOf(34, "\x1A\r\n"), kInvalid},
      {"a CR run past 80 characters closed by the end of the file",
       end + RecordOf(33, "\r\r\r\r\r"), ""},
      {"80 characters with a CR run closed by the end of the file", end + RecordOf(34, "\r\r\r"),
       kInvalid},
      {"refused line before a missing end-of-file record", data + ":0100010022DB\r\n", kInvalid},
      {"no data before a missing end-of-file record", ":0000000000\r\n",
       "\n\n !!! No firmware data in file."},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Load(c.text), *c.message == '\0' ? 0 : -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    // Records from RecordOf begin with the data byte 0x00, so offset 0 holds 0x11 only in files
    // that contain `data`.
    if (*c.message == '\0' && c.text.find(data) != std::string::npos) {
      EXPECT_EQ(image.bytes[0], 0x11);
    }
  }
}

TEST_F(ImageFile, RecordRules) {
  // The bytes below mean something only if the load succeeded, hence the assertion. The type 04
  // record asks for upper address 1, but the later byte for 0x0020 must still land at offset 0x20.
  ASSERT_EQ(Load(":0400100012345678D8\r\n"  // offsets 0x10..0x13
                 ":020012009988CB\r\n"      // a later record overwrites 0x12..0x13
                 ":020000040001F9\r\n"      // extended linear address: no effect
                 ":020000021000EC\r\n"      // extended segment address: no effect
                 ":00000001FF\r\n"          // end of file: the reading goes on
                 ":01002000429D\n"          // LF-only line end
                 ":00003000D0"),            // empty data record, no final line end
            0);
  // The neighbours 0x0F and 0x14 show that the record filled its own four offsets and no more.
  EXPECT_EQ(image.bytes[0x0F], 0xFF);
  EXPECT_EQ(image.bytes[0x10], 0x12);
  EXPECT_EQ(image.bytes[0x11], 0x34);
  EXPECT_EQ(image.bytes[0x12], 0x99);
  EXPECT_EQ(image.bytes[0x13], 0x88);
  EXPECT_EQ(image.bytes[0x14], 0xFF);
  EXPECT_EQ(image.bytes[0x20], 0x42);  // placed after the end-of-file record
  // None of the placed values is 0xFF, so counting the other values counts placed bytes: four at
  // 0x10..0x13, the overwritten two counted once, and one at 0x20. A stray byte from an address
  // record would raise the count.
  std::size_t placed = 0;
  for (uint8_t b : image.bytes)
    placed += b != 0xFF;
  EXPECT_EQ(placed, 5u);
}

// A refusal does not roll the image back: the byte placed before the bad line stays and the valid
// record after it is not read. The return value alone tells that such an image is incomplete.
TEST_F(ImageFile, RefusedLineStopsTheReading) {
  EXPECT_EQ(Load(":0100000011EE\r\n"
                 ":0100010022DB\r\n"  // bad checksum
                 ":0100020033CA\r\n"),
            -1);
  EXPECT_EQ(image.bytes[0], 0x11);
  EXPECT_EQ(image.bytes[2], 0xFF);
}

TEST_F(ImageFile, LongestLineAcceptedAndOneMoreRefusedWhereverTheyFallInTheFile) {
  // Slide a 79- and an 80-character line across the reader's 64 KiB read boundary, one
  // character at a time, by growing the record before them.
  const std::string filler = ":00000001FF\r\n";
  std::string lead;
  // Ends at 5034 fillers of 13 characters, 65442 in all, which leaves room before the boundary at
  // 65536 for the record that grows.
  while (lead.size() < (1 << 16) - 100)
    lead += filler;
  for (std::size_t step = 0; step < 66; ++step) {
    // Alternating LF and CR LF makes each step one character longer, although a data byte adds
    // two. The record has 12 to 77 characters, so the line under test starts at 65454 up to 65519,
    // and the boundary falls 82 down to 17 characters after its start.
    const std::string text = lead + RecordOf(step / 2, step % 2 == 0 ? "\n" : "\r\n");
    SCOPED_TRACE(text.size());
    ASSERT_EQ(Load(text + RecordOf(33) + filler), 0);
    // Offset 32 is reached only by the 33-byte record, as the growing one has at most 32 data
    // bytes, at offsets 0 to 31.
    EXPECT_EQ(image.bytes[32], 32);
    ASSERT_EQ(Verdict(text + RecordOf(34, "\n") + filler).lineFault, LineFault::kTooLong);
    // These 81 characters exceed the limit through their CRs alone, so folding has to work across
    // the boundary as well.
    ASSERT_EQ(Load(text + RecordOf(33, "\r\r\r\n") + filler), 0);
  }
  // A line longer than the read buffer, with an end-of-file record after it: refused for its
  // length, and nothing of it placed.
  const LoadVerdict verdict =
      Verdict(":0100000011EE\r\n:" + std::string(70000, '0') + "\r\n:00000001FF\r\n");
  EXPECT_EQ(verdict.message, "\n\n !!! Invalid record Format.");
  EXPECT_EQ(verdict.lineFault, LineFault::kTooLong);
  EXPECT_EQ(image.bytes[0], 0x11);
  EXPECT_EQ(image.bytes[1], 0xFF);
}

// Lines of 15 characters put the 65536 boundary right after a colon, as 4369 of them take 65535. A
// record lost or torn there would be refused, and the byte at offset 1 shows that reading went on
// to the end.
TEST_F(ImageFile, LinesAcrossTheReadBufferStayWhole) {
  std::string text;
  const std::string line = ":0100000011EE\r\n";
  while (text.size() < (1 << 16) + 3 * line.size())
    text += line;
  EXPECT_EQ(Load(text + ":0100010022DC\r\n:00000001FF"), 0);
  EXPECT_EQ(image.bytes[0], 0x11);
  EXPECT_EQ(image.bytes[1], 0x22);
}

TEST(ImageLoader, MissingFileLeavesImageUntouched) {
  FirmwareImage image{};
  // A value that is neither zero nor the erased 0xFF, so that a reset of the image would show.
  image.bytes.fill(0x5A);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadFirmwareImage("/nonexistent/firmware.hex", image), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\n !!! File not found. Press any key to exit ... ");
  EXPECT_EQ(image.bytes[0], 0x5A);
}

TEST(ImageLoader, ReadErrorIsRefused) {
  FirmwareImage image{};
  // Reading a process's own memory at offset 0 fails: a read error at the very first read.
  std::FILE* file = std::fopen("/proc/self/mem", "rb");
  // Needs the Linux /proc file system; without this file there is no stream to test with.
  ASSERT_NE(file, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadFirmwareStream(file, image), -1);
  // The stream stays the caller's: LoadFirmwareStream must leave it open, or this would close it
  // twice.
  std::fclose(file);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\n !!! Firmware file cannot be read: Input/output error.");
}

// An absent file, a path that runs through a regular file and an empty path all count as not
// found, while a directory exists and gets the system's reason instead. The image must keep its
// 0x5A in each case, so a load may not reset it before the path has proved readable.
TEST(ImageLoader, PathThatIsNoFileIsToldFromAMissingOne) {
  FirmwareImage image{};
  image.bytes.fill(0x5A);
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"/", "\n\n !!! Firmware file cannot be read: Is a directory."},
      {"/nonexistent/firmware.hex", "\n\n !!! File not found. Press any key to exit ... "},
      {"/proc/self/exe/firmware.hex", "\n\n !!! File not found. Press any key to exit ... "},
      {"", "\n\n !!! File not found. Press any key to exit ... "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadFirmwareImage(c.path, image), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(image.bytes[0], 0x5A);
  }
}

}  // namespace
