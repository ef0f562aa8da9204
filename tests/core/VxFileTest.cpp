// The vx line reader, the frame decoder and the first pass over a vx file.

#include "RowName.h"

#include "link/Protocol.h"
#include "update/VxFile.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

// Pins how the text of a vx file becomes frames, in three stages: splitting bytes into lines,
// decoding one line into a frame, and checking a whole file for its total frame size. The reader
// tests and the first-pass tests share this fixture's helpers, which turn a string into the byte
// span the tested code takes. Splitting passes no judgement on content: malformed and overlong
// lines come out whole, and the decoder is what refuses them.
class VxFileTest : public ::testing::Test {
protected:
    static std::vector<std::string> LinesOf(const std::string& content)
    {
        CVxLines reader(Bytes(content));
        std::vector<std::string> lines;
        std::string_view line;
        // Each view is copied into a string of its own, so the result depends neither on the
        // reader nor on the content after the return.
        while (reader.Next(line))
            lines.emplace_back(line);
        return lines;
    }

    // The span only borrows from `text`, so the string must outlive whatever reads through it.
    // Taking size() instead of looking for a terminator keeps NUL bytes in the input.
    static std::span<const std::uint8_t> Bytes(const std::string& text)
    {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
};

struct SLineCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

// The NUL row gives its lengths explicitly, since a plain literal would end at the NUL. Its
// literals are also split after `\0`: written together, `\00` would be read as one octal escape
// and swallow the digit.
const SLineCase LINE_CASES[] = {
    {.name = "empty file", .content = "", .lines = {}},
    {.name = "a lone LF is one empty line", .content = "\n", .lines = {""}},
    {.name = "final LF opens no line", .content = ":00\n", .lines = {":00"}},
    {.name = "last line without terminator", .content = ":00\n:01", .lines = {":00", ":01"}},
    {.name = "CR LF", .content = ":00\r\n:01\r\n", .lines = {":00", ":01"}},
    {.name = "mixed terminators", .content = ":00\r\n:01\n:02", .lines = {":00", ":01", ":02"}},
    {.name = "two terminators make an empty line", .content = ":00\n\n", .lines = {":00", ""}},
    {.name = "empty line in the middle", .content = ":00\n\n:01\n", .lines = {":00", "", ":01"}},
    {.name = "lone CR LF", .content = "\r\n", .lines = {""}},
    {.name = "CR not before LF stays", .content = ":0\r0\n", .lines = {":0\r0"}},
    {.name = "only the last of two CRs goes", .content = ":00\r\r\n", .lines = {":00\r"}},
    {.name = "CR at the very end stays", .content = ":00\r", .lines = {":00\r"}},
    {.name = "NUL bytes are characters",
     .content = std::string(":0\0"
                            "0\n",
                            5),
     .lines = {std::string(":0\0"
                           "0",
                           4)}},
};

class VxLineReaderTest : public VxFileTest, public ::testing::WithParamInterface<SLineCase> { };

TEST_P(VxLineReaderTest, SplitsLinesAtLfAndDropsOnlyTheCrBeforeIt)
{
    EXPECT_EQ(LinesOf(GetParam().content), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Files, VxLineReaderTest, ::testing::ValuesIn(LINE_CASES), SRowName());

TEST_F(VxFileTest, OverlongLineIsRefusedAndTheLinesAroundItAreIntact)
{
    const std::string longest = ":" + std::string(VX_MAX_LINE_LENGTH - 1, 'A');
    // With the mark this makes VX_MAX_LINE_LENGTH + 2 characters. The digit count stays even, so
    // the decoder can refuse the line only for its length and not for half a byte.
    const std::string huge = ":" + std::string(VX_MAX_LINE_LENGTH + 1, 'A');
    const std::vector<std::string> lines = LinesOf(longest + "\r\n" + huge + "\r\n:01\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], longest);
    EXPECT_EQ(lines[1], huge);
    EXPECT_EQ(lines[2], ":01");
    CVxFrame frame;
    EXPECT_TRUE(frame.Decode(lines[0]));
    EXPECT_FALSE(frame.Decode(lines[1]));
}

struct SDecodeCase {
    const char* line;
    // An empty vector is free to mean refusal because a decoded frame holds at least the mark: ":"
    // alone gives one byte.
    std::vector<std::uint8_t> frame; // empty: the line is refused
};

TEST(VxFrameTest, DecodesUpperCaseDigitPairsBehindTheMark)
{
    const SDecodeCase cases[] = {
        {":", {FRAME_MARK}},
        {":00FF0D0A", {FRAME_MARK, 0x00, 0xFF, 0x0D, 0x0A}},
        {":0123456789ABCDEF", {FRAME_MARK, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {":3A3A", {FRAME_MARK, 0x3A, 0x3A}},
        {"", {}},
        {"00", {}},
        {";00", {}},
        {" :00", {}},
        {":0", {}},
        {":000", {}},
        {":0a", {}},
        {":ff", {}},
        {":0 ", {}},
        {": 00", {}},
        {":00\t", {}},
        {":00\r", {}},
        {":0\r0", {}},
        // The characters just outside the two digit ranges.
        {":0/", {}},
        {":0:", {}},
        {":0@", {}},
        {":0G", {}},
        {":0`", {}},
        {"::00", {}},
    };
    // One frame object serves all rows, so a short line decoded after a longer one also shows that
    // Size() follows the latest line.
    CVxFrame frame;
    for (const SDecodeCase& c : cases) {
        const bool decoded = frame.Decode(c.line);
        EXPECT_EQ(decoded, !c.frame.empty()) << '"' << c.line << '"';
        if (decoded) {
            EXPECT_EQ(std::vector<std::uint8_t>(frame.Data(), frame.Data() + frame.Size()), c.frame) << c.line;
        }
    }
}

TEST(VxFrameTest, LineLengthDecidesTheFrameSizeUpToTheBuffer)
{
    struct SLength {
        std::size_t length;
        bool valid;
    };
    // The mark takes one character and one byte, and each further byte takes two characters. So
    // 301 characters give 1 + 300 / 2 = 151 bytes, and a valid length is odd.
    const SLength lengths[] = {
        {300, false},                    // odd digit count
        {301, true},                     // 151-byte frame
        {VX_MAX_LINE_LENGTH, true},      // fills the buffer exactly
        {VX_MAX_LINE_LENGTH + 1, false}, // odd digit count
        {VX_MAX_LINE_LENGTH + 2, false}, // one frame byte more than the buffer
        {VX_MAX_LINE_LENGTH + 40, false},
    };
    CVxFrame frame;
    for (const SLength& c : lengths) {
        const std::string line = ":" + std::string(c.length - 1, 'E');
        ASSERT_EQ(frame.Decode(line), c.valid) << c.length;
        if (c.valid) {
            EXPECT_EQ(frame.Size(), (c.length + 1) / 2);
            EXPECT_EQ(frame.Data()[0], FRAME_MARK);
            EXPECT_EQ(frame.Data()[frame.Size() - 1], 0xEE);
        }
    }
    // Ties the two constants together: the longest line must fill the buffer to its last byte.
    // Changing one of them means changing the other.
    EXPECT_EQ((VX_MAX_LINE_LENGTH + 1) / 2, VX_FRAME_BUFFER_SIZE);
}

struct SCheckCase {
    const char* name;
    std::string content;
    EVxFileCheck result;
    // Sum of the frame sizes, marks included: ":0011" counts 3 and ":22" counts 2. A refused file
    // reports 0, even when good lines came before the bad one.
    std::int64_t total;
};

// An empty file is valid with a total of 0 at this stage; the update itself refuses it.
const SCheckCase CHECK_CASES[] = {
    {.name = "empty file", .content = "", .result = EVxFileCheck::Valid, .total = 0},
    {.name = "mark only", .content = ":\n", .result = EVxFileCheck::Valid, .total = 1},
    {.name = "two lines, CR LF", .content = ":0011\r\n:22\r\n", .result = EVxFileCheck::Valid, .total = 3 + 2},
    {.name = "bad line last", .content = ":00\n:0g\n", .result = EVxFileCheck::BadFormat, .total = 0},
    {.name = "empty line at the end", .content = ":00\n\n", .result = EVxFileCheck::BadFormat, .total = 0},
    {.name = "line without mark", .content = "00\n", .result = EVxFileCheck::BadFormat, .total = 0},
};

class VxFirstPassTest : public VxFileTest, public ::testing::WithParamInterface<SCheckCase> { };

TEST_P(VxFirstPassTest, SumsFrameSizesOrRefusesTheFile)
{
    const SVxFileCheck check = CheckVxText(Bytes(GetParam().content));
    EXPECT_EQ(check.result, GetParam().result);
    EXPECT_EQ(check.total, GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Files, VxFirstPassTest, ::testing::ValuesIn(CHECK_CASES), SRowName());

} // namespace
} // namespace quarn::test
