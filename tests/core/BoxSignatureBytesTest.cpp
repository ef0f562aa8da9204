// A HEX file may hold anything in the last two bytes of the signature page:
// the device check accepts it whatever they are. The bootloader writes the
// validation signature there last, and flash writes only clear bits, so the
// updater programs those two bytes as erased; otherwise the signature comes
// out spoiled and the box stays in its bootloader after a run that reported
// success.

#include "HexFileFixture.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "monitor/Session.h"
#include "update/BoxUpdate.h"

#include <gtest/gtest.h>

using namespace quarn;
using quarn::test::CHexFileBuilder;

namespace {

constexpr char TEXT_LOADED[] = "Successfully Loaded File";
constexpr std::size_t SIGNATURE_ADDRESS = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE;

struct SSignatureBytesCase {
    const char* name;
    std::uint8_t b510, b511;
};

// Pages 10 and 62; page 62 carries the device code and then `b510`, `b511`.
std::string FileWithSignatureBytes(std::uint8_t b510, std::uint8_t b511)
{
    std::vector<std::uint8_t> page10(FLASH_PAGE_SIZE, 0x5A);
    std::vector<std::uint8_t> page62(FLASH_PAGE_SIZE, 0x11);
    page62[507] = 0x83;
    page62[508] = 0x01;
    page62[509] = 0x00;
    page62[510] = b510;
    page62[511] = b511;
    return CHexFileBuilder().Block(10 * FLASH_PAGE_SIZE, page10).Block(62 * FLASH_PAGE_SIZE, page62).End().Write();
}

class BoxSignatureBytesTest : public ::testing::TestWithParam<SSignatureBytesCase> {};

TEST_P(BoxSignatureBytesTest, FileIsLoadedAndTheBoxStartsIt)
{
    const SSignatureBytesCase& c = GetParam();
    CVirtualClock clock;
    CEmulatedBox box(clock);
    CScriptedWindowPort port;
    CSession session(box, clock, port);
    ASSERT_TRUE(session.Link().OpenBox());
    port.QueueFileAnswer(FileWithSignatureBytes(c.b510, c.b511));
    CBoxUpdate(session.UpdateContext()).UpdateFromHexFile();

    EXPECT_TRUE(port.EventsOf(EPortEvent::Message).empty());
    EXPECT_EQ(port.ProgressText(), TEXT_LOADED);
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

    clock.Sleep(box.Config().restartMs + 1);
    EXPECT_TRUE(box.BoxSignatureValid());
    EXPECT_FALSE(box.InBootloader()) << "the new image did not start";
}

const SSignatureBytesCase SIGNATURE_BYTES[] = {
    {"LeftErased", 0xFF, 0xFF},
    {"TheSignatureItself", 0x3C, 0xA5},
    {"Zeros", 0x00, 0x00},
    {"PatternBytes", 0x55, 0xAA},
    {"OtherData", 0x12, 0x34},
};

INSTANTIATE_TEST_SUITE_P(FileBytes, BoxSignatureBytesTest, ::testing::ValuesIn(SIGNATURE_BYTES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
