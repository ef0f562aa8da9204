// The writer of update files that the samples, benchmarks, campaign and tests
// use: its records read back through the program's own readers.

#include "RowName.h"

#include "emulator/TempFolder.h"
#include "emulator/TextFileForm.h"
#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"
#include "update/HexImage.h"
#include "update/VxFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Without a checksum HexRecord works it out; a given one is written as it stands, which allows
// records with a wrong sum.
struct SRecordRow {
    const char* name;
    std::uint8_t type;
    std::uint16_t address;
    Bytes data;
    std::optional<std::uint8_t> checksum;
    const char* line;
};

// The checksum is the two's complement of the low byte of the sum of all bytes before it. In the
// first row 03+00+30+00+02+33+7A = E2, and 100-E2 = 1E. In the second 01+14+00+00+AB = C0, which
// gives 40; leaving out the address would give 54. The last row gives 41 for the same record, and
// 41 must come out.
const SRecordRow RECORD_ROWS[] = {
    {"data record", HEX_RECORD_DATA, 0x0030, {0x02, 0x33, 0x7A}, std::nullopt, ":0300300002337A1E"},
    {"address bytes count in the sum", HEX_RECORD_DATA, 0x1400, {0xAB}, std::nullopt, ":01140000AB40"},
    {"end record", HEX_RECORD_END, 0, {}, std::nullopt, ":00000001FF"},
    {"checksum given", HEX_RECORD_DATA, 0x1400, {0xAB}, 0x41, ":01140000AB41"},
};

class HexRecordTest : public ::testing::TestWithParam<SRecordRow> { };

TEST_P(HexRecordTest, RecordIsWrittenInUpperCaseWithItsChecksum)
{
    const SRecordRow& row = GetParam();
    EXPECT_EQ(HexRecord(row.type, row.address, row.data, row.checksum), row.line);
}

INSTANTIATE_TEST_SUITE_P(Rows, HexRecordTest, ::testing::ValuesIn(RECORD_ROWS), SRowName());

// Every form a user may have a text file in, made from the writers' CR LF
// text: only the line ends, the last one and the case differ.
TEST(TextFileForm, EachFormHasItsLineEndsLastLineEndAndCase)
{
    const std::map<std::string, std::string> expected = {
        {"CR LF", ":0A\r\n:BC\r\n"},
        {"LF", ":0A\n:BC\n"},
        {"CR", ":0A\r:BC\r"},
        {"CR LF, no last line end", ":0A\r\n:BC"},
        {"LF, no last line end", ":0A\n:BC"},
        {"lower case, CR LF", ":0a\r\n:bc\r\n"},
        {"lower case, LF", ":0a\n:bc\n"},
    };
    // Equal sizes catch a form with no expectation here; the lookup in the loop catches a renamed
    // one before at() would throw.
    ASSERT_EQ(TEXT_FILE_FORMS.size(), expected.size());
    for (const STextFileForm& form : TEXT_FILE_FORMS) {
        ASSERT_TRUE(expected.count(form.name)) << form.name;
        EXPECT_EQ(InForm(":0A\r\n:BC\r\n", form), expected.at(form.name)) << form.name;
    }
}

TEST(UpdateFileWriter, EndLineIsTheEndRecordWithCrLf)
{
    EXPECT_EQ(HexRecord(HEX_RECORD_END, 0, {}) + "\r\n", HEX_END_LINE);
}

// A block that starts inside one page and ends inside the next, in records
// shorter than the block, reads back byte for byte.
TEST(UpdateFileWriter, DataRecordsReadBackIntoTheImage)
{
    // The bytes run from F0 down to AB, so none is FF and data cannot be mistaken for the
    // untouched bytes checked on either side.
    Bytes data(70);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(0xF0 - i);
    // The block starts 30 bytes before page 11, so 30 bytes fall in page 10 and 40 in page 11. The
    // first record of 32 itself crosses the border, with its last 2 bytes in page 11.
    const std::uint32_t address = 11 * FLASH_PAGE_SIZE - 30;
    const std::string text = HexDataRecords(address, data, 32) + HEX_END_LINE;
    EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 4) << "records of 32, 32 and 6 bytes, then the end";

    CTempFolder folder("quarn-writer-test");
    CHexImage image;
    image.Clear();
    image.m_strHexPath = folder.WriteFile("block.hex", text);
    ASSERT_TRUE(image.LoadHexFile());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.m_image.begin() + address));
    // The bytes just before and just after the block must still be FF, so a record written one
    // place off shows up here.
    EXPECT_EQ(image.m_image[address - 1], 0xFF);
    EXPECT_EQ(image.m_image[address + data.size()], 0xFF);
    EXPECT_TRUE(image.m_pageUsed[10] && image.m_pageUsed[11]);
    EXPECT_FALSE(image.m_pageUsed[12]);
}

// A vx line is an Intel HEX record's text; the program turns it into the
// frame of the mark and the record's bytes.
TEST(UpdateFileWriter, VxLinesAreIntelHexRecordsThatDecodeToTheirFrames)
{
    EXPECT_EQ(VxLine(VxDataFrame(0x0030, Bytes{0x02, 0x33, 0x7A})), ":0300300002337A1E");
    EXPECT_EQ(VxLine(VxEndFrame()), ":00000001FF");
    // VxLine writes a colon in place of the mark and then two digits for each further byte, so a
    // frame of the mark alone leaves only the colon.
    EXPECT_EQ(VxLine(Bytes{FRAME_MARK}), ":");

    // From the empty payload to 255 bytes, the most that the one-byte length field can state.
    const Bytes payloads[] = {{}, {0x00}, {0x0A, 0xFF, 0x3A}, Bytes(255, 0x5C)};
    // One frame serves all the lines, so Decode must replace what the line before left in it.
    CVxFrame frame;
    for (const Bytes& payload : payloads) {
        // From FFF0 the longest payload would run past FFFF; Decode is still expected to take the
        // line, as the address is just two bytes of the frame.
        const Bytes expected = VxDataFrame(0xFFF0, payload);
        // The 6 are the mark, the length, two address bytes, the type and the checksum.
        ASSERT_EQ(expected.size(), payload.size() + 6);
        const std::string line = VxLine(expected);
        ASSERT_TRUE(frame.Decode(line)) << line;
        EXPECT_EQ(Bytes(frame.Data(), frame.Data() + frame.Size()), expected) << line;
    }
}

TEST(UpdateFileWriter, VxImageIsDataRecordsAtConsecutiveAddressesThenTheEnd)
{
    // Each address is the sum of the payload sizes before it: 0, then 3, then 3 again because the
    // empty block takes no room. An empty block still gets its own record.
    const std::vector<Bytes> frames = VxImage({{0x11, 0x22, 0x33}, {}, {0x44}});
    const std::vector<Bytes> expected = {{FRAME_MARK, 0x03, 0x00, 0x00, HEX_RECORD_DATA, 0x11, 0x22, 0x33, 0x97},
                                         {FRAME_MARK, 0x00, 0x00, 0x03, HEX_RECORD_DATA, 0xFD},
                                         {FRAME_MARK, 0x01, 0x00, 0x03, HEX_RECORD_DATA, 0x44, 0xB8},
                                         {FRAME_MARK, 0x00, 0x00, 0x00, HEX_RECORD_END, 0xFF}};
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(VxText(frames, "\n"), ":0300000011223397\n:00000300FD\n:0100030044B8\n:00000001FF\n");
}

TEST(UpdateFileWriter, UpdRecordsEndWithARecordOfErasedBytes)
{
    // The counter is one byte and is compared with two records' length below, so the test works
    // only while two records stay under 256 bytes.
    std::uint8_t next = 0;
    const Bytes bytes = UpdRecords(3, [&] { return next++; });
    ASSERT_EQ(bytes.size(), 3 * UPD_RECORD_SIZE);
    for (std::size_t i = 0; i < 2 * UPD_RECORD_SIZE; ++i)
        EXPECT_EQ(bytes[i], i) << "filler byte " << i;
    EXPECT_TRUE(std::all_of(bytes.end() - UPD_RECORD_SIZE, bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(next, 2 * UPD_RECORD_SIZE) << "the end record takes no filler";
    // With no records asked for there is no end record either.
    EXPECT_TRUE(UpdRecords(0, [] { return std::uint8_t(0); }).empty());
}

} // namespace
} // namespace quarn::test
