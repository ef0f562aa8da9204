// A HEX file may hold anything in the last two bytes of the signature page:
// the device check accepts it whatever they are. The bootloader writes the
// validation signature there last, and flash writes only clear bits, so the
// updater programs those two bytes as erased; otherwise the signature comes
// out spoiled and the box stays in its bootloader after a run that reported
// success.

#include "HexFileFixture.h"
#include "RowName.h"
#include "SessionRig.h"

#include <gtest/gtest.h>

using namespace quarn;
using namespace quarn::test;

namespace {

constexpr char TEXT_LOADED[] = "Successfully Loaded File";
constexpr std::size_t SIGNATURE_ADDRESS = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE;

struct SSignatureBytesCase {
    const char* name;
    std::uint8_t b510, b511;
};

// Pages 10 and 62; page 62 carries the device code and then `b510`, `b511`.
std::string TextWithSignatureBytes(std::uint8_t b510, std::uint8_t b511)
{
    std::vector<std::uint8_t> page10(FLASH_PAGE_SIZE, 0x5A);
    std::vector<std::uint8_t> page62(FLASH_PAGE_SIZE, 0x11);
    page62[507] = 0x83;
    page62[508] = 0x01;
    page62[509] = 0x00;
    page62[510] = b510;
    page62[511] = b511;
    return CHexFileBuilder().Block(10 * FLASH_PAGE_SIZE, page10).Block(62 * FLASH_PAGE_SIZE, page62).End().Text();
}

class BoxSignatureBytesTest : public CSessionRigTest, public ::testing::WithParamInterface<SSignatureBytesCase> { };

TEST_P(BoxSignatureBytesTest, FileIsLoadedAndTheBoxStartsIt)
{
    const SSignatureBytesCase& c = GetParam();
    CEmulatedBox& box = m_rig.m_box;
    m_rig.OpenBox();
    m_rig.RunHex(m_rig.m_files.WriteFile("firmware.hex", TextWithSignatureBytes(c.b510, c.b511)));

    EXPECT_TRUE(m_rig.m_port.EventsOf(EPortEvent::Message).empty());
    EXPECT_EQ(m_rig.m_port.ProgressText(), TEXT_LOADED);
    // The last half page sent for page 62 leaves the signature's place erased.
    std::vector<std::uint8_t> lastHalf;
    for (const auto& frame : box.Transcript())
        if (frame.size() == 2 + FLASH_HALF_PAGE && frame[0] == CMD_WRITE_HALF_PAGE && frame[1] == 1)
            lastHalf = frame;
    ASSERT_FALSE(lastHalf.empty());
    EXPECT_EQ(lastHalf[lastHalf.size() - 2], 0xFF);
    EXPECT_EQ(lastHalf[lastHalf.size() - 1], 0xFF);
    const std::vector<std::uint8_t> flash = box.BoxFlash();
    EXPECT_EQ(flash[SIGNATURE_ADDRESS - 1], 0x00) << "the device code before it is programmed as given";

    m_rig.m_clock.Sleep(box.Config().restartMs + 1);
    EXPECT_TRUE(box.BoxSignatureValid());
    EXPECT_FALSE(box.InBootloader()) << "the new image did not start";
}

const SSignatureBytesCase SIGNATURE_BYTES[] = {
    {.name = "LeftErased", .b510 = 0xFF, .b511 = 0xFF}, {.name = "TheSignatureItself", .b510 = 0x3C, .b511 = 0xA5},
    {.name = "Zeros", .b510 = 0x00, .b511 = 0x00},      {.name = "PatternBytes", .b510 = 0x55, .b511 = 0xAA},
    {.name = "OtherData", .b510 = 0x12, .b511 = 0x34},
};

INSTANTIATE_TEST_SUITE_P(FileBytes, BoxSignatureBytesTest, ::testing::ValuesIn(SIGNATURE_BYTES), SRowName());

} // namespace
