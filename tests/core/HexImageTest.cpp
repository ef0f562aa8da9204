// The box's HEX image: record parsing as the box's loader reads it (raw
// bytes, two-byte line ends, data and end records only, the application
// area only, checksums) and the device check of the image's last page.

#include "HexFileFixture.h"
#include "RowName.h"

#include "update/HexImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace quarn;
using quarn::test::CHexFileBuilder;
using quarn::test::SRowName;

namespace {

// One byte 0xAB at 0x1400. The checksum makes the record's bytes add up to 0 modulo 256: 0x01 +
// 0x14 + 0x00 + 0x00 + 0xAB = 0xC0, and 0x100 - 0xC0 = 0x40.
constexpr char VALID_DATA[] = ":01140000AB40\r\n";
constexpr char END_RECORD[] = ":00000001FF\r\n";

// Clears first because LoadHexFile keeps what the image already holds. The text goes through a
// real temporary file, since the load takes a path and not a string.
bool LoadText(CHexImage& image, const std::string& text)
{
    image.Clear();
    image.m_strHexPath = quarn::test::WriteTempFile(text);
    return image.LoadHexFile();
}

// Test pattern that steps by 7 and wraps at 256, so neighbouring bytes differ and a shifted or
// repeated byte shows. Bytes(16, 0x10) runs 0x10, 0x17, ... up to 0x79.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = std::uint8_t(first + i * 7);
    return bytes;
}

// Page numbers come out in ascending order, so tests can compare them with a literal list.
std::vector<std::uint32_t> FlaggedPages(const CHexImage& image)
{
    std::vector<std::uint32_t> pages;
    for (std::uint32_t page = 0; page < FLASH_PAGE_COUNT; ++page)
        if (image.m_pageUsed[page])
            pages.push_back(page);
    return pages;
}

} // namespace

// A character that is not 0-9 or A-F counts as 0 while the other digit keeps its value: '3' with
// 'g' gives 0x30 and 'G' with '7' gives 0x07. The characters '/', ':', '@' and 'G' sit right
// beside the valid ranges in ASCII, so they catch a range check that is off by one.
TEST(HexImage, HexPairToByteDecodesUpperCaseDigitsOnly)
{
    struct SCase {
        char high, low;
        std::uint8_t expected;
    };
    const SCase cases[] = {
        {'0', '0', 0x00},   {'9', '9', 0x99}, {'A', 'F', 0xAF}, {'F', 'F', 0xFF}, {'1', 'B', 0x1B},
        {'a', 'b', 0x00},   {'f', '1', 0x01}, {'G', '7', 0x07}, {'3', 'g', 0x30}, {' ', ':', 0x00},
        {'\r', '\n', 0x00}, {'@', 'E', 0x0E}, {'/', '0', 0x00},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.high) + c.low);
        EXPECT_EQ(CHexImage::HexPairToByte(c.high, c.low), c.expected);
    }
}

// Erased flash reads 0xFF, so a cleared image is filled with 0xFF and not 0. Address 0x2000 lies
// on page 16 (0x2000 / 512), the page flagged by hand here.
TEST(HexImage, ClearErasesImageAndFlags)
{
    CHexImage image;
    image.m_image[0x2000] = 0x12;
    image.m_pageUsed[16] = 1;
    image.Clear();
    EXPECT_TRUE(std::all_of(image.m_image.begin(), image.m_image.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(FlaggedPages(image).empty());
}

namespace {

// Has to stand before LOAD_ROWS: both are filled at run time, in the order they are defined, and
// the rows copy these bytes.
const std::vector<std::uint8_t> SIXTEEN = Bytes(16, 0x10);

struct SLoadRow {
    const char* name;
    // The whole content of the file, line ends included.
    std::string text;
    // The expected result of LoadHexFile.
    bool loads;
};

// The rows change one thing at a time. The loader takes two bytes as a line end, so after a lone
// line feed it also swallows the next record's colon, and even a correct second record cannot be
// found. The end record finishes the load at once: its checksum, its line end and whatever follows
// do not matter. A file that stops before an end record fails, even when its data was good. A data
// record with count 0 stores nothing but still needs its right checksum, 0xE0 for address 0x2000.
const SLoadRow LOAD_ROWS[] = {
    {.name = "CR LF data and end records",
     .text = CHexFileBuilder().Data(0x1400, SIXTEEN).Data(0x1410, SIXTEEN).End().Text(),
     .loads = true},
    {.name = "first data record with a wrong checksum",
     .text = CHexFileBuilder().Data(0x1400, SIXTEEN, 0x00).End().Text(),
     .loads = false},
    {.name = "second data record with a wrong checksum",
     .text = CHexFileBuilder().Data(0x1400, SIXTEEN).Data(0x1410, SIXTEEN, 0x55).End().Text(),
     .loads = false},
    {.name = "line feeds alone",
     .text = CHexFileBuilder().LineEnd("\n").Data(0x1400, SIXTEEN).End().Text(),
     .loads = false},
    {.name = "line feeds alone, second record would be correct",
     .text = CHexFileBuilder().LineEnd("\n").Data(0x1400, SIXTEEN).Data(0x1410, SIXTEEN).End().Text(),
     .loads = false},
    {.name = "byte-order mark",
     .text = "\xEF\xBB\xBF" + CHexFileBuilder().Data(0x1400, SIXTEEN).End().Text(),
     .loads = false},
    {.name = "blank first line", .text = "\r\n" + CHexFileBuilder().Data(0x1400, SIXTEEN).End().Text(), .loads = false},
    {.name = "leading space", .text = " " + CHexFileBuilder().Data(0x1400, SIXTEEN).End().Text(), .loads = false},
    {.name = "empty file", .text = "", .loads = false},
    {.name = "no end record", .text = CHexFileBuilder().Data(0x1400, SIXTEEN).Text(), .loads = false},
    {.name = "only an end record", .text = END_RECORD, .loads = true},
    {.name = "text after the end record",
     .text = CHexFileBuilder().Data(0x1400, SIXTEEN).End().Raw("garbage\n:zz").Text(),
     .loads = true},
    {.name = "end record with a wrong checksum",
     .text = CHexFileBuilder().Data(0x1400, SIXTEEN).Record(0x01, 0, {}, 0x00).Text(),
     .loads = true},
    {.name = "end record without a line end", .text = std::string(VALID_DATA) + ":00000001FF", .loads = true},
    {.name = "data record with count 0", .text = CHexFileBuilder().Data(0x2000, {}).End().Text(), .loads = true},
    {.name = "data record with count 0 and a wrong checksum",
     .text = CHexFileBuilder().Data(0x2000, {}, 0x01).End().Text(),
     .loads = false},
    // "ab" decodes as 0: the checksum 0xEB fits the decoded record
    // (1 + 0x14 + 0 + 0 + 0), the checksum 0x40 fits the real 0xAB.
    {.name = "lower-case data, checksum of the decoded values",
     .text = std::string(":01140000abEB\r\n") + END_RECORD,
     .loads = true},
    {.name = "lower-case data, checksum of the written values",
     .text = std::string(":01140000ab40\r\n") + END_RECORD,
     .loads = false},
    {.name = "lower-case digits in the checksum",
     .text = std::string(":0114000000eb\r\n") + END_RECORD,
     .loads = false},
    {.name = "byte at 0x13FF", .text = CHexFileBuilder().Data(0x13FF, {0x01}).End().Text(), .loads = false},
    {.name = "record from 0x13FF into the application",
     .text = CHexFileBuilder().Data(0x13FF, {0x01, 0x02}).End().Text(),
     .loads = false},
    {.name = "byte at 0x0000", .text = CHexFileBuilder().Data(0x0000, {0x01}).End().Text(), .loads = false},
    {.name = "byte at 0x1400", .text = CHexFileBuilder().Data(0x1400, {0x01}).End().Text(), .loads = true},
    {.name = "byte at 0xFBFF", .text = CHexFileBuilder().Data(0xFBFF, {0x01}).End().Text(), .loads = true},
    {.name = "byte at 0xFC00", .text = CHexFileBuilder().Data(0xFC00, {0x01}).End().Text(), .loads = false},
    {.name = "byte at 0xFFFF", .text = CHexFileBuilder().Data(0xFFFF, {0x01}).End().Text(), .loads = false},
    {.name = "record running past 0xFBFF",
     .text = CHexFileBuilder().Data(0xFBFE, {0x01, 0x02, 0x03}).End().Text(),
     .loads = false},
    {.name = "record from 0xFFFF running past 16 bits",
     .text = CHexFileBuilder().Data(0xFFFF, {0x01, 0x02}).End().Text(),
     .loads = false},
    {.name = "extended linear address 0",
     .text = CHexFileBuilder().Record(0x04, 0, {0x00, 0x00}).Data(0x1400, SIXTEEN).End().Text(),
     .loads = false},
    {.name = "extended segment address 0",
     .text = CHexFileBuilder().Record(0x02, 0, {0x00, 0x00}).End().Text(),
     .loads = false},
    {.name = "start segment address",
     .text = CHexFileBuilder().Record(0x03, 0, {0, 0, 0x14, 0}).End().Text(),
     .loads = false},
    {.name = "start linear address",
     .text = CHexFileBuilder().Record(0x05, 0, {0, 0, 0x14, 0}).End().Text(),
     .loads = false},
    {.name = "file ends in the record head", .text = ":011400", .loads = false},
    {.name = "file ends after the type", .text = ":01140000", .loads = false},
    {.name = "file ends inside the data", .text = ":02140000AB", .loads = false},
    {.name = "file ends before the checksum", .text = ":01140000AB", .loads = false},
    {.name = "file ends inside the checksum", .text = ":01140000AB4", .loads = false},
    {.name = "file ends without a line end", .text = ":01140000AB40", .loads = false},
    {.name = "file ends inside the line end", .text = ":01140000AB40\r", .loads = false},
    {.name = "record without a colon after a line end",
     .text = std::string(VALID_DATA) + "00000001FF\r\n",
     .loads = false},
};

class HexImageLoad : public ::testing::TestWithParam<SLoadRow> { };

} // namespace

// Data may lie from 0x1400 to 0xFBFF, and the rows test both sides of each border. The whole
// record has to fit: three bytes from 0xFBFE reach 0xFC00 and fail, and two bytes from 0xFFFF
// would need address 0x10000. Record types 2 to 5 fail even when they carry address 0, which would
// change nothing. Lower-case digits read as 0 in the checksum too, so "eb" becomes 0x00 where 0xEB
// is needed.
TEST_P(HexImageLoad, LoadsOnlyWhatTheBoxLoaderAccepts)
{
    CHexImage image;
    EXPECT_EQ(LoadText(image, GetParam().text), GetParam().loads);
}

// Row names hold spaces and commas, which gtest does not allow in a test name, so SRowName
// supplies the names.
INSTANTIATE_TEST_SUITE_P(Files, HexImageLoad, ::testing::ValuesIn(LOAD_ROWS), SRowName());

TEST(HexImage, MissingFileFails)
{
    CHexImage image;
    image.Clear();
    // The name does not start with the fixture's "quarn-hex-" prefix, so WriteTempFile cannot have
    // created it.
    image.m_strHexPath = ::testing::TempDir() + "quarn-no-such-file.hex";
    EXPECT_FALSE(image.LoadHexFile());
}

// A page is 512 bytes, so page = address / 512: 0x1400 is the first byte of page 10 and 0xFBFF the
// last of page 125. The four bytes from 0x21FE put two on page 16 and two on page 17, which begins
// at 0x2200. The records are not in address order, which the loader accepts.
TEST(HexImage, StoresBytesAtTheirAddressesAndFlagsTheirPages)
{
    CHexImage image;
    ASSERT_TRUE(LoadText(image,
                         CHexFileBuilder()
                             .Data(0x1400, {0x11})
                             .Data(0xFBFF, {0x22})
                             .Data(0x21FE, {0x33, 0x44, 0x55, 0x66})
                             .End()
                             .Text()));
    EXPECT_EQ(image.m_image[0x1400], 0x11);
    EXPECT_EQ(image.m_image[0xFBFF], 0x22);
    // A record across a page boundary flags both pages.
    EXPECT_EQ(image.m_image[0x21FE], 0x33);
    // The fourth byte of the record: 0x21FE + 3 = 0x2201.
    EXPECT_EQ(image.m_image[0x2201], 0x66);
    EXPECT_EQ(FlaggedPages(image), (std::vector<std::uint32_t>{10, 16, 17, 125}));
    // The records hold 1 + 1 + 4 = 6 bytes and none of them is 0xFF, so exactly six places may
    // differ from the erased image. This catches stray writes that the checks above would miss.
    const std::size_t untouched = std::count(image.m_image.begin(), image.m_image.end(), std::uint8_t(0xFF));
    EXPECT_EQ(untouched, FLASH_IMAGE_SIZE - 6);
}

// The second record starts on the first one's second byte, so only the overlapped byte changes.
// Overlap is not an error.
TEST(HexImage, LaterRecordOverwritesEarlierOne)
{
    CHexImage image;
    ASSERT_TRUE(LoadText(image, CHexFileBuilder().Data(0x3000, {0x01, 0x02}).Data(0x3001, {0x09}).End().Text()));
    EXPECT_EQ(image.m_image[0x3000], 0x01);
    EXPECT_EQ(image.m_image[0x3001], 0x09);
}

// The erased image holds 0xFF, so 0x00 here proves that the byte was stored and not skipped.
TEST(HexImage, LowerCaseDigitsStoreZero)
{
    CHexImage image;
    ASSERT_TRUE(LoadText(image, std::string(":01140000abEB\r\n") + END_RECORD));
    EXPECT_EQ(image.m_image[0x1400], 0x00);
}

// Sets up the image by hand instead of using LoadText, which would clear the marks at 0x5000 and
// page 40 (0x5000 / 512) before the load. Callers that want a fresh image have to call Clear
// themselves, and an image left by a failed load may hold part of a file.
TEST(HexImage, FailedLoadKeepsWhatWasReadAndLoadDoesNotClear)
{
    CHexImage image;
    image.Clear();
    image.m_image[0x5000] = 0x5A;
    image.m_pageUsed[40] = 1;
    // The second record needs the checksum 0x62 (0x01 + 0x14 + 0x01 + 0x88 = 0x9E), so 0x00 makes
    // the load fail after the first record has passed.
    image.m_strHexPath
        = quarn::test::WriteTempFile(CHexFileBuilder().Data(0x1400, {0x77}).Data(0x1401, {0x88}, 0x00).End().Text());
    EXPECT_FALSE(image.LoadHexFile());
    EXPECT_EQ(image.m_image[0x1400], 0x77);
    EXPECT_EQ(image.m_image[0x1401], 0x88); // stored before its checksum was read
    EXPECT_EQ(image.m_image[0x5000], 0x5A);
    EXPECT_EQ(FlaggedPages(image), (std::vector<std::uint32_t>{10, 40}));
}

namespace {

struct SDeviceRow {
    const char* name;
    std::vector<std::uint32_t> pages; // flagged
    // Kept apart from the flagged pages, because writing bytes into the image does not flag a
    // page. A row can so put the code on a page that is not the last one.
    std::uint32_t codePage;           // where bytes 507..511 are written
    std::vector<std::uint8_t> code;   // bytes from offset 507
    // The expected LastUsedPage; 0 when no page is flagged.
    std::uint32_t lastPage;
    EDeviceCheck outcome;
};

// Written from offset 507, these three bytes fill offsets 507 to 509 of a page, the ones the check
// compares.
const std::vector<std::uint8_t> DEVICE_CODE = {0x83, 0x01, 0x00};

// Two things are judged in turn. The last flagged page has to be one of those accepted here, 29,
// 62 or 124; their neighbours 30, 61, 63 and 125 are refused even with the right code in place.
// Only then do the code bytes count, and a difference in one of the three gives
// DeviceCodeNotRecognised. The code is looked for on the last page alone: with pages 61 and 62
// flagged, a code on page 61 does not help.
const SDeviceRow DEVICE_ROWS[] = {
    {.name = "nothing flagged",
     .pages = {},
     .codePage = 62,
     .code = DEVICE_CODE,
     .lastPage = 0,
     .outcome = EDeviceCheck::LastPageNotAccepted},
    {.name = "up to page 61",
     .pages = {10, 61},
     .codePage = 61,
     .code = DEVICE_CODE,
     .lastPage = 61,
     .outcome = EDeviceCheck::LastPageNotAccepted},
    {.name = "page 62 with the code",
     .pages = {10, 62},
     .codePage = 62,
     .code = DEVICE_CODE,
     .lastPage = 62,
     .outcome = EDeviceCheck::Accepted},
    {.name = "page 62, bytes 510 and 511 not examined",
     .pages = {62},
     .codePage = 62,
     .code = {0x83, 0x01, 0x00, 0x12, 0x34},
     .lastPage = 62,
     .outcome = EDeviceCheck::Accepted},
    {.name = "page 62 with 0x83 0x02 0x00",
     .pages = {10, 62},
     .codePage = 62,
     .code = {0x83, 0x02, 0x00},
     .lastPage = 62,
     .outcome = EDeviceCheck::DeviceCodeNotRecognised},
    {.name = "page 62 with 0x84 0x01 0x00",
     .pages = {62},
     .codePage = 62,
     .code = {0x84, 0x01, 0x00},
     .lastPage = 62,
     .outcome = EDeviceCheck::DeviceCodeNotRecognised},
    {.name = "page 62 with 0x83 0x01 0xFF",
     .pages = {62},
     .codePage = 62,
     .code = {0x83, 0x01, 0xFF},
     .lastPage = 62,
     .outcome = EDeviceCheck::DeviceCodeNotRecognised},
    {.name = "code one byte early",
     .pages = {62},
     .codePage = 62,
     .code = {0x00, 0x83, 0x01},
     .lastPage = 62,
     .outcome = EDeviceCheck::DeviceCodeNotRecognised},
    {.name = "code on the page before the last",
     .pages = {61, 62},
     .codePage = 61,
     .code = DEVICE_CODE,
     .lastPage = 62,
     .outcome = EDeviceCheck::DeviceCodeNotRecognised},
    {.name = "page 29 with the code",
     .pages = {10, 29},
     .codePage = 29,
     .code = DEVICE_CODE,
     .lastPage = 29,
     .outcome = EDeviceCheck::Accepted},
    {.name = "page 124 with the code",
     .pages = {10, 124},
     .codePage = 124,
     .code = DEVICE_CODE,
     .lastPage = 124,
     .outcome = EDeviceCheck::Accepted},
    {.name = "page 30",
     .pages = {30},
     .codePage = 30,
     .code = DEVICE_CODE,
     .lastPage = 30,
     .outcome = EDeviceCheck::LastPageNotAccepted},
    {.name = "page 63",
     .pages = {62, 63},
     .codePage = 62,
     .code = DEVICE_CODE,
     .lastPage = 63,
     .outcome = EDeviceCheck::LastPageNotAccepted},
    {.name = "page 125",
     .pages = {62, 125},
     .codePage = 125,
     .code = DEVICE_CODE,
     .lastPage = 125,
     .outcome = EDeviceCheck::LastPageNotAccepted},
};

class HexImageDeviceCheck : public ::testing::TestWithParam<SDeviceRow> { };

} // namespace

// Sets flags and bytes directly, so the check is tested apart from the file parser.
TEST_P(HexImageDeviceCheck, JudgesTheLastFlaggedPage)
{
    const SDeviceRow& c = GetParam();
    CHexImage image;
    image.Clear();
    for (std::uint32_t page : c.pages)
        image.m_pageUsed[page] = 1;
    // For page 62 the code starts at 62 * 512 + 507 = 32251, or 0x7DFB.
    std::copy(c.code.begin(), c.code.end(), image.m_image.begin() + c.codePage * FLASH_PAGE_SIZE + 507);
    EXPECT_EQ(image.LastUsedPage(), c.lastPage);
    EXPECT_EQ(image.CheckDevice(), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Pages, HexImageDeviceCheck, ::testing::ValuesIn(DEVICE_ROWS), SRowName());

// LastUsedPage gives 0 both for a flagged page 0 and for no flag at all. Callers cannot tell the
// two apart, and the device check refuses both.
TEST(HexImage, PageZeroFlagIsNotExamined)
{
    CHexImage image;
    image.Clear();
    image.m_pageUsed[0] = 1;
    EXPECT_EQ(image.LastUsedPage(), 0u);
    EXPECT_EQ(image.CheckDevice(), EDeviceCheck::LastPageNotAccepted);
}

// The load itself succeeds here, so a true result from LoadHexFile does not mean that there is
// anything to program. CheckDevice has to be asked as well.
TEST(HexImage, FileWithEndRecordOnlyIsNotAccepted)
{
    CHexImage image;
    ASSERT_TRUE(LoadText(image, END_RECORD));
    EXPECT_EQ(image.LastUsedPage(), 0u);
    EXPECT_EQ(image.CheckDevice(), EDeviceCheck::LastPageNotAccepted);
}

// Runs the parser and the device check together. The 600 bytes from 0x1400 fill page 10 and put 88
// bytes on page 11. The tail's five bytes from offset 507 end exactly at offset 511, so page 63
// stays unflagged and 62 is the last page.
TEST(HexImage, FileUpToPage62WithDeviceCodeIsAccepted)
{
    std::vector<std::uint8_t> tail = {0x83, 0x01, 0x00, 0xAA, 0x55};
    CHexImage image;
    ASSERT_TRUE(
        LoadText(image, CHexFileBuilder().Block(0x1400, Bytes(600, 3)).Data(62 * 512 + 507, tail).End().Text()));
    EXPECT_EQ(FlaggedPages(image), (std::vector<std::uint32_t>{10, 11, 62}));
    EXPECT_EQ(image.CheckDevice(), EDeviceCheck::Accepted);
}

// Whatever bytes a file holds, the load ends, and it never writes below the
// application area: the bootloader's pages stay erased and unflagged.
TEST(HexImage, ArbitraryBytesNeverReachTheBootloaderArea)
{
    // The records sit at the start of the application area, in its middle and on its last 16
    // bytes. One changed address digit can therefore move data out of the area: 1400 turned into
    // 0400 points into the bootloader.
    const std::string valid = CHexFileBuilder()
                                  .Data(0x1400, Bytes(16, 1))
                                  .Data(0x7BF0, Bytes(16, 2))
                                  .Data(0xFBF0, Bytes(16, 3))
                                  .End()
                                  .Text();
    // The fixed seed gives the same files in each run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    int loaded = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        if (round % 2 == 0) {
            text = valid; // a valid file with a few bytes changed
            // One to four characters change. A position may be hit twice or get the character it
            // already had, so some files stay valid.
            const int changes = 1 + int(random() % 4);
            // The replacement list has 21 characters: 16 hex digits, the colon, CR, LF, a zero
            // byte and 0xFF. The literal's own terminator is left out.
            for (int i = 0; i < changes; ++i)
                text[random() % text.size()] = "0123456789ABCDEF:\r\n\x00\xFF"[random() % 21];
        } else {
            // Between 0 and 199 random bytes; the length 0 keeps the empty file among the cases.
            text.resize(random() % 200);
            for (char& c : text)
                c = char(random());
            // Without the leading colon nearly all of these files would fail at their first byte
            // and never reach the parsing behind it.
            if (!text.empty())
                text[0] = ':';
        }
        SCOPED_TRACE(round);
        CHexImage image;
        // Each round starts erased, because the checks below compare with 0xFF and with unflagged
        // pages.
        image.Clear();
        image.m_strHexPath = quarn::test::WriteTempFile(text);
        loaded += image.LoadHexFile() ? 1 : 0;
        EXPECT_TRUE(std::all_of(image.m_image.begin(), image.m_image.begin() + FIRST_APP_ADDRESS,
                                [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(std::all_of(image.m_pageUsed.begin(), image.m_pageUsed.begin() + FIRST_APP_PAGE,
                                [](std::uint8_t f) { return f == 0; }));
        // Looks at all pages, not only the bootloader's: a flag is 0 or 1, however many records
        // touch its page.
        EXPECT_TRUE(
            std::all_of(image.m_pageUsed.begin(), image.m_pageUsed.end(), [](std::uint8_t f) { return f <= 1; }));
    }
    EXPECT_GT(loaded, 0); // some mutations keep the file valid, so both ways are exercised
}
