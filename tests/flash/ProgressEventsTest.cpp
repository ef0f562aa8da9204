// The progress events of an update: one per change of the bar, whatever the
// order in which a procedure sets its position and its text, and never a
// percentage beyond the bar.

#include "FlashRig.h"

#include "FlashExit.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

namespace quarn::test {

namespace {

struct SProgressCase {
    const char* name;
    std::uint8_t target;
    std::uint32_t lines; // vx lines; 0 for the box's HEX image
};

// The row's name in ctest's name for it, not its bytes.
void PrintTo(const SProgressCase& row, std::ostream* out) { *out << row.name; }

class ProgressEventsTest : public ::testing::TestWithParam<SProgressCase> { };

TEST_P(ProgressEventsTest, OneEventPerChangeAndNoneBeyondTheBar)
{
    const SProgressCase& row = GetParam();
    CFlashRig rig;
    // The box's image: its application pages up to the signature page, which
    // ends in the device code.
    std::vector<std::uint8_t> image(BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET
                                        + DEVICE_CODE.size() - FIRST_APP_ADDRESS,
                                    0x5A);
    std::copy(DEVICE_CODE.begin(), DEVICE_CODE.end(), image.end() - DEVICE_CODE.size());
    const std::string file = row.target == TARGET_ESC
        ? rig.WriteVx("esc.vx", row.lines)
        : rig.m_folder.WriteFile("box.hex", HexDataRecords(FIRST_APP_ADDRESS, image, 16) + HEX_END_LINE);
    ASSERT_EQ(rig.Update(row.target, file), FLASH_LOADED) << ::testing::PrintToString(rig.m_output.m_lines);

    std::vector<std::string> progress;
    for (const std::string& line : rig.m_output.m_lines)
        if (line.rfind("progress ", 0) == 0)
            progress.push_back(line);
    ASSERT_FALSE(progress.empty());
    std::set<std::string> seen;
    std::string last;
    for (const std::string& line : progress) {
        EXPECT_NE(line, last) << "the same bar told twice in a row";
        last = line;
        // "progress 42 42%": the text is the position, or the closing text.
        const std::size_t space = line.find(' ', 9);
        const std::string pos = line.substr(9, space - 9);
        const std::string text = line.substr(space + 1);
        EXPECT_TRUE(text == pos + "%" || text == TEXT_LOADED) << line;
        EXPECT_TRUE(seen.insert(pos + (text == TEXT_LOADED ? " end" : "")).second) << "told twice: " << line;
    }
    EXPECT_NE(progress.back().find(TEXT_LOADED), std::string::npos) << progress.back();
}

// 99 lines: the ESC procedure's count of bytes sent passes the file's size
// and its text would say 101%.
INSTANTIATE_TEST_SUITE_P(Updates, ProgressEventsTest,
                         ::testing::Values(SProgressCase{"EscVx", TARGET_ESC, 99},
                                           SProgressCase{"EscVxShort", TARGET_ESC, 7},
                                           SProgressCase{"BoxHex", TARGET_BOX, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace

} // namespace quarn::test
