// A file that the update would refuse is refused before any box is looked
// for, with the window's message first, then the place in the file and the
// fault, then that nothing was sent; the result carries the window's text.
// --check and the update judge a file by one set of rules.

#include "FlashRig.h"

#include "FlashExit.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace quarn::test {
namespace {

constexpr char FORMAT_ERROR[] = "Update Error: Update file format error!";
constexpr char PAGE_NOT_SUPPORTED[] = "The device specified by this hex file is not supported by this bootloader!";
constexpr char BOX_IMAGE[] = ": this is the programming box's firmware (Intel HEX), not an ESC's";

struct SRefusalCase {
    const char* name;
    std::uint8_t target;
    const char* file;
    std::optional<std::string> content; // none: the file does not exist
    std::string message;                // the window's
    std::string fault;                  // after the path
};

const SRefusalCase CASES[] = {
    {"DamagedVx", TARGET_ESC, "damaged.vx", ":0102\n:01020\n", FORMAT_ERROR, ":2: an odd number of hex digits"},
    {"MissingVx", TARGET_ESC, "missing.vx", std::nullopt, "Read File Error!", ": No such file or directory"},
    {"ShortUpd", TARGET_ESC, "short.upd", "ten bytes!", "Invalid update file!",
     ": 10 bytes are not a whole number of 24-byte records"},
    {"MissingUpd", TARGET_ESC, "missing.upd", std::nullopt, "Failed to read file!", ": No such file or directory"},
    {"BoxImageWithLineFeedsForTheEsc", TARGET_ESC, "box.vx", SmallBoxImageHex(BOOTLOADER_SIGNATURE_PAGE, "\n"),
     FORMAT_ERROR, BOX_IMAGE},
    {"BoxImageUnderItsOwnNameForTheEsc", TARGET_ESC, "box.hex", SmallBoxImageHex(BOOTLOADER_SIGNATURE_PAGE, "\n"),
     FORMAT_ERROR, BOX_IMAGE},
    {"HexChecksum", TARGET_BOX, "bad.hex", ":02140000AABB00\r\n:00000001FF\r\n", "Error Getting Data From Hex File",
     ":1: the checksum is 0x00, the record needs 0x85"},
    {"HexBeyondTheSignaturePage", TARGET_BOX, "long.hex", SmallBoxImageHex(124), PAGE_NOT_SUPPORTED,
     ": the image has data on page 124, beyond page 62 where the box's bootloader keeps its validation signature"},
};

void PrintTo(const SRefusalCase& row, std::ostream* out) { *out << row.name; }

class FileRefusalTest : public ::testing::TestWithParam<SRefusalCase> { };

TEST_P(FileRefusalTest, WindowsMessageComesFirstThenThePlaceAndTheFault)
{
    const SRefusalCase& row = GetParam();
    CFlashRig rig;
    const std::string path
        = row.content ? rig.m_folder.WriteFile(row.file, *row.content) : rig.m_folder.PathOf(row.file);

    EXPECT_EQ(rig.Update(row.target, path), FLASH_REFUSED);

    const std::vector<std::string> expected = {"message " + row.message, "notice " + path + row.fault,
                                               "notice Nothing was sent.", "result 5 " + row.message};
    EXPECT_EQ(rig.m_output.m_lines, expected);
    EXPECT_EQ(rig.m_box.WriteCount(), 0u) << "the box was looked for";
    EXPECT_FALSE(rig.m_box.EscErased());
}

INSTANTIATE_TEST_SUITE_P(Files, FileRefusalTest, ::testing::ValuesIn(CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// The ESC's loader asks for .vx or .upd files: another name is refused at
// once, not after the wait for the box and the ESC, in the bench as well.
TEST(FileRefusal, EscFileNamedNeitherVxNorUpdIsRefusedBeforeAnyBoxIsLookedFor)
{
    for (const bool bench : {false, true}) {
        CFlashRig rig;
        const std::string path = rig.m_folder.WriteFile("small.txt", ":0102\n:00\n");
        // A bench that went on to wait would wait for ever: a found ESC ends it.
        rig.m_output.m_observer = [&rig](const std::string& line) {
            if (line.rfind("version esc", 0) == 0)
                rig.m_stop.Raise(SIGINT);
        };

        EXPECT_EQ(bench ? rig.Repeat(path) : rig.Update(TARGET_ESC, path), FLASH_REFUSED);

        const std::vector<std::string> expected = {"notice The ESC takes .vx or .upd files; " + path + " is neither.",
                                                   "notice Nothing was sent.", "result 5 "};
        EXPECT_EQ(rig.m_output.m_lines, expected) << (bench ? "bench" : "single");
        EXPECT_EQ(rig.m_box.WriteCount(), 0u) << "the box was looked for";
    }
}

// What --check accepts, the box update takes; what it refuses, the update
// refuses with the same window text.
TEST(FileRefusal, CheckAndBoxUpdateAgree)
{
    for (const std::uint32_t lastPage : {29u, 62u, 124u}) {
        CFlashRig rig;
        const std::string path = rig.m_folder.WriteFile("box.hex", SmallBoxImageHex(lastPage));
        const SFileCheck check = CheckUpdateFile(path, EUpdateKind::Box);

        const int status = rig.Update(TARGET_BOX, path);

        EXPECT_EQ(check.accepted, status == FLASH_LOADED) << "last page " << lastPage << ": " << check.text;
        EXPECT_EQ(check.accepted, rig.m_box.BoxSignatureValid() && !rig.m_box.WrittenPages().empty())
            << "last page " << lastPage;
    }
}

} // namespace
} // namespace quarn::test
