// A HEX file that puts data where the box's bootloader keeps the validation
// signature: the last two bytes of the signature page. Flash writes only
// clear bits, so the signature written over such data comes out spoiled
// unless the data holds every bit of it; the box would then stay in its
// bootloader after a run that reported success. Such a file is refused once
// the bootloader has told its signature page, before anything is erased.

#include "HexFileFixture.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "monitor/Session.h"
#include "update/BoxUpdate.h"

#include <gtest/gtest.h>

using namespace quarn;
using quarn::test::CHexFileBuilder;

namespace {

constexpr char TEXT_NOT_SUPPORTED[] = "The device specified by this hex file is not supported by this bootloader!";
constexpr char TEXT_LOADED[] = "Successfully Loaded File";
constexpr std::uint64_t JUMP_AND_IDENTIFY = 2;
constexpr std::uint64_t COMPLETE_RUN = 16; // pages 10 and 62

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

} // namespace

TEST(BoxSignatureBytes, DataThatWouldSpoilTheSignatureIsRefused)
{
    static_assert(VALIDATION_SIGNATURE[0] == 0x3C && VALIDATION_SIGNATURE[1] == 0xA5);
    struct SCase {
        const char* name;
        std::uint8_t b510, b511;
        bool refused;
    };
    const SCase cases[] = {
        {"left erased", 0xFF, 0xFF, false},
        {"the signature itself", 0x3C, 0xA5, false},
        {"every bit of the signature and more", 0x7D, 0xE7, false},
        {"zeros", 0x00, 0x00, true},
        {"first byte erased, second zero", 0xFF, 0x00, true},
        {"one bit of the second byte missing", 0x3C, 0x24, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualClock clock;
        CEmulatedBox box(clock);
        CScriptedWindowPort port;
        CSession session(box, clock, port);
        ASSERT_TRUE(session.Link().OpenBox());
        const std::uint64_t before = box.WriteCount();
        port.QueueFileAnswer(FileWithSignatureBytes(c.b510, c.b511));
        CBoxUpdate(session).UpdateFromHexFile();

        std::vector<std::string> messages;
        for (const SPortEvent& event : port.EventsOf(EPortEvent::Message))
            messages.push_back(event.text);
        if (c.refused) {
            EXPECT_EQ(messages, (std::vector<std::string>{TEXT_NOT_SUPPORTED}));
            EXPECT_EQ(box.WriteCount() - before, JUMP_AND_IDENTIFY);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(port.ProgressText(), TEXT_LOADED);
            EXPECT_EQ(box.WriteCount() - before, COMPLETE_RUN);
        }
        // Refused, the box keeps its old image, which is still marked valid.
        EXPECT_TRUE(box.BoxSignatureValid());
    }
}
