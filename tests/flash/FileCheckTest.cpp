// A file checked before any device is waited for: the system's reason for a
// file that cannot be read, and for a damaged one the line and what is wrong,
// always the verdict of the reader that the update itself uses.

#include "FileCheck.h"

#include "../core/RowName.h"

#include "emulator/TempFolder.h"
#include "emulator/TextFileForm.h"
#include "emulator/UpdateFileWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quarn::test {
namespace {

// Writes bytes to a temporary folder, has CheckUpdateFile judge them as a given kind of update
// file, and compares the whole text of the verdict, path included. One table holds good and
// damaged files of the three kinds. A second suite puts one box image through the forms of
// TEXT_FILE_FORMS and expects the same refusal each time. The remaining tests take paths with no
// regular file behind them, and the choice of the kind from a name, which needs no file.
struct SCheckCase {
    const char* name;
    const char* file;
    std::string content;
    EUpdateKind kind;
    // Starts with ":N:" when line N is at fault and with ": " when the verdict is on the file as a
    // whole. It must contain "takes." only in rows whose file is good, as the test reads the
    // expected verdict from that.
    std::string expected; // after the path
};

// Two bytes at the start of the box's application area, and their checksum.
const std::string DATA_1400 = ":02140000AABB85";
// Carries its own CR LF, while DATA_1400 has no line end, so that each row can give the data line
// a right or a wrong one.
const std::string END = ":00000001FF\r\n";
// One byte more than a 24-byte record. The parentheses matter: braces would make a string of two
// characters.
const std::string RECORDS_OF_25_BYTES(25, '\x01');
const char BOX_IMAGE[] = ": this is the programming box's firmware (Intel HEX), not an ESC's";
// The row with 24 digits has exactly the length of one record, so the length alone would not find
// it out.
const char UPD_TEXT[] = ": the file is text of ':' and hex digits (a vx or HEX file), not binary records";
// What an editor on Windows puts before the text it saves as UTF-8.
const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The checksum makes the sum of the record's bytes zero in its low byte: 02+14+00+00+AA+BB is
// 0x17B, and 0x7B needs 0x85. In the row with the count of 4 the checksum no longer fits either,
// so it also fixes that the count is reported first. The literal in VxControlByte is split because
// "\x012" would be read as the single byte 0x12.
const SCheckCase CASES[] = {
    {"VxGood", "a.vx", ":0102\n:00\n", EUpdateKind::Vx, ": a vx file that the ESC's loader takes."},
    {"VxOddDigits", "a.vx", ":0102\n:01020\n", EUpdateKind::Vx, ":2: an odd number of hex digits"},
    {"VxLowerCase", "a.vx", ":0102\r\n:01a2\r\n", EUpdateKind::Vx, ":2: 'a' in column 4 is no upper-case hex digit"},
    {"VxControlByte", "a.vx",
     ":01\x01"
     "2\n",
     EUpdateKind::Vx, ":1: byte 0x01 in column 4 is no upper-case hex digit"},
    {"VxNoMark", "a.vx", ":0102\n0102\n", EUpdateKind::Vx, ":2: the line does not start with ':'"},
    {"VxEmptyLine", "a.vx", ":0102\n\n:00\n", EUpdateKind::Vx, ":2: an empty line"},
    {"VxEmptyFile", "a.vx", "", EUpdateKind::Vx, ": the file is empty"},
    {"UpdGood", "a.upd", std::string(48, '\x01'), EUpdateKind::Upd, ": an upd file that the ESC's loader takes."},
    {"UpdNotWholeRecords", "a.upd", RECORDS_OF_25_BYTES, EUpdateKind::Upd,
     ": 25 bytes are not a whole number of 24-byte records"},
    {"UpdText", "a.upd", std::string(24, '0'), EUpdateKind::Upd, UPD_TEXT},
    {"UpdTextWithByteOrderMark", "a.upd", BYTE_ORDER_MARK + ":010203040506070809\r\n", EUpdateKind::Upd, UPD_TEXT},
    {"UpdTextWithBlanks", "a.upd", ":0102 030405060708090\t\r\n", EUpdateKind::Upd, UPD_TEXT},
    {"UpdEmpty", "a.upd", "", EUpdateKind::Upd, ": the file is empty"},
    {"HexChecksum", "a.hex", ":02140000AABB00\r\n" + END, EUpdateKind::Box,
     ":1: the checksum is 0x00, the record needs 0x85"},
    {"HexLineFeedOnly", "a.hex", DATA_1400 + "\n:00000001FF\n", EUpdateKind::Box, ":1: the line does not end in CR LF"},
    {"HexSecondLineBad", "a.hex", DATA_1400 + "\r\n:02140200AABG85\r\n" + END, EUpdateKind::Box,
     ":2: 'G' in column 13 is no upper-case hex digit"},
    {"HexBelowTheApplication", "a.hex", ":020000000102FB\r\n" + END, EUpdateKind::Box,
     ":1: data at 0x0000 to 0x0001, outside the application's area 0x1400 to 0xFBFF"},
    {"HexExtendedAddress", "a.hex", DATA_1400 + "\r\n:020000040000FA\r\n" + END, EUpdateKind::Box,
     ":2: record type 04: the box's loader takes only data (00) and end-of-file (01) records"},
    {"HexCountTooLarge", "a.hex", ":04140000AABB85\r\n" + END, EUpdateKind::Box,
     ":1: the byte count says 4 bytes, the record holds 2"},
    {"HexNoEndRecord", "a.hex", DATA_1400 + "\r\n", EUpdateKind::Box,
     ": the file has no end-of-file record (:00000001FF)"},
    {"HexNotTheBoxsImage", "a.hex", DATA_1400 + "\r\n" + END, EUpdateKind::Box,
     ": the image ends in page 10, where the box's firmware never ends"},
    {"HexBeyondTheSignaturePage", "a.hex", SmallBoxImageHex(124), EUpdateKind::Box,
     ": the image has data on page 124, beyond page 62 where the box's bootloader keeps its validation signature"},
    {"HexGood", "a.hex", SmallBoxImageHex(29), EUpdateKind::Box,
     ": an Intel HEX image of the programming box's firmware that its bootloader takes."},
    {"BoxImageEndingOnPage124ForTheEsc", "a.vx", SmallBoxImageHex(124, "\n"), EUpdateKind::Vx, BOX_IMAGE},
    {"BoxImageAsRecordsForTheEsc", "a.upd", SmallBoxImageHex(62, "\n"), EUpdateKind::Upd, BOX_IMAGE},
    {"BoxImageWithByteOrderMarkForTheEsc", "a.vx", BYTE_ORDER_MARK + SmallBoxImageHex(62), EUpdateKind::Vx, BOX_IMAGE},
    {"BoxImageWithByteOrderMarkAsRecordsForTheEsc", "a.upd", BYTE_ORDER_MARK + SmallBoxImageHex(62, "\n"),
     EUpdateKind::Upd, BOX_IMAGE},
};

// GoogleTest finds this through the type's namespace, so it has to stay beside the struct.
// Failures then show the row's name and not its raw bytes.
void PrintTo(const SCheckCase& row, std::ostream* out) { *out << row.name; }

class FileCheckTest : public ::testing::TestWithParam<SCheckCase> { };

TEST_P(FileCheckTest, NamesTheLineAndTheFault)
{
    const SCheckCase& row = GetParam();
    CTempFolder folder("quarn-file-check");
    const std::string path = folder.WriteFile(row.file, row.content);

    const SFileCheck check = CheckUpdateFile(path, row.kind);

    EXPECT_EQ(check.text, path + row.expected);
    // The full stop belongs to the search: the refusal of record type 04 says "takes only data"
    // and must not count as accepted.
    EXPECT_EQ(check.accepted, row.expected.find("takes.") != std::string::npos);
}

// GoogleTest allows only letters, digits and underscores in these names, and no name twice, so the
// rows' names have to keep to that.
INSTANTIATE_TEST_SUITE_P(Files, FileCheckTest, ::testing::ValuesIn(CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// The box's own firmware, in every form a user may have it, is never an ESC's.
class FileCheckBoxImageTest : public ::testing::TestWithParam<STextFileForm> { };

TEST_P(FileCheckBoxImageTest, BoxImageInAnyFormIsNoEscFile)
{
    CTempFolder folder("quarn-file-check");
    // The image is a valid one and only its form changes. It must be recognised before a fault of
    // the form, such as a line end or a leading mark, is reported in its place.
    const std::string path = folder.WriteFile("a.vx", InForm(SmallBoxImageHex(62), GetParam()));

    const SFileCheck check = CheckUpdateFile(path, EUpdateKind::Vx);

    EXPECT_EQ(check.text, path + BOX_IMAGE);
    EXPECT_FALSE(check.accepted);
}

INSTANTIATE_TEST_SUITE_P(Forms, FileCheckBoxImageTest, ::testing::ValuesIn(TEXT_FILE_FORMS), SRowName());

TEST(FileCheck, UnreadableFilesGiveTheSystemsReason)
{
    CTempFolder folder("quarn-file-check");
    // PathOf only builds the path, and nothing is written there.
    const std::string missing = folder.PathOf("missing.vx");
    EXPECT_EQ(CheckUpdateFile(missing, EUpdateKind::Vx).text, missing + ": No such file or directory");

    const std::string directory = folder.PathOf("folder.vx");
    // A directory exists and on Linux can even be opened for reading, so the check cannot rely on
    // a failed open. The name ends in .vx to show that the ending does not help it.
    std::filesystem::create_directory(directory);
    EXPECT_EQ(CheckUpdateFile(directory, EUpdateKind::Vx).text, directory + ": not a regular file");

    const std::string inMissingFolder = folder.PathOf("none/a.hex");
    // Only the verdict is checked here: a missing parent folder must lead to a refusal too.
    EXPECT_FALSE(CheckUpdateFile(inMissingFolder, EUpdateKind::Box).accepted);
}

TEST(FileCheck, KindComesFromTheNameInAnyCase)
{
    EXPECT_EQ(KindOfName("a.VX"), EUpdateKind::Vx);
    // Only the ending of the last path component counts, not that of a folder before it.
    EXPECT_EQ(KindOfName("dir.hex/a.upd"), EUpdateKind::Upd);
    EXPECT_EQ(KindOfName("BOX.Hex"), EUpdateKind::Box);
    // A name that is nothing but a dot and letters has no ending, as std::filesystem sees it too,
    // so it gives no kind.
    EXPECT_EQ(KindOfName(".hex"), std::nullopt);
    EXPECT_EQ(KindOfName("a.bin"), std::nullopt);
}

} // namespace
} // namespace quarn::test
