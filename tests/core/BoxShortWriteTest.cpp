// A page-bootloader frame that reaches the box only in part. The bootloader
// drops it without an answer, and a missing answer counts as given, so a
// short signature frame would leave a box whose image is marked invalid
// behind a run that reported success. The updater therefore takes a frame
// as sent only when the write took all of its bytes, and stops at the frame
// that fell short.

#include "HexFileFixture.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "monitor/Session.h"
#include "update/BoxUpdate.h"

#include <gtest/gtest.h>

using namespace quarn;
using quarn::test::CHexFileBuilder;

namespace {

constexpr char TEXT_FAILED[] = "Failed to Load File Properly\nPlease Check Settings and Try Again";
constexpr char TEXT_LOADED[] = "Successfully Loaded File";

// Pages 10, 11 and 62, the last one with the device code and its two last
// bytes left for the signature.
std::string ThreePageFile()
{
    CHexFileBuilder builder;
    for (std::uint32_t page : {10u, 11u, 62u}) {
        std::vector<std::uint8_t> bytes(FLASH_PAGE_SIZE);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(page * 7 + i * 3);
        if (page == 62) {
            bytes[507] = 0x83;
            bytes[508] = 0x01;
            bytes[509] = 0x00;
            bytes.resize(510);
        }
        builder.Block(page * FLASH_PAGE_SIZE, bytes);
    }
    return builder.End().Write();
}

} // namespace

// Write numbers of the run: 1 jump, 2 identify, 3 keys, 4-5 select and
// erase page 62, 6-9 page 10, 10-13 page 11, 14-17 page 62, 18 signature,
// 19 key clearing, 20 CMD_DONE.
TEST(BoxShortWrite, FrameSentInPartEndsTheRunWithItsReason)
{
    struct SCase {
        std::uint64_t write;
        const char* reason;
        bool signatureValid; // the old one not yet erased, or the new one written
    };
    const SCase cases[] = {
        {3, "Error setting Flash key codes", true},
        {4, "Error erasing Validation Signature page", true},
        {5, "Error erasing Validation Signature page", true},
        {6, "Error Writing Page 10", false},
        {7, "Error Writing Page 10", false},
        {8, "Error Writing Page 10", false},
        {9, "Error Writing Page 10", false},
        {11, "Error Writing Page 11", false},
        {16, "Error Writing Page 62", false},
        {17, "Error Writing Page 62", false},
        {18, "Error writing Validation Signature", false},
        {19, "Error clearing Flash key codes", true},
    };
    const std::string path = ThreePageFile();
    for (const SCase& c : cases) {
        SCOPED_TRACE("short write " + std::to_string(c.write));
        CVirtualClock clock;
        CEmulatedBox box(clock);
        CScriptedWindowPort port;
        CSession session(box, clock, port);
        ASSERT_TRUE(session.Link().OpenBox());
        box.InjectFault({EFault::ShortWrite, box.WriteCount() + c.write, 0});
        const std::uint64_t before = box.WriteCount();
        port.QueueFileAnswer(path);
        CBoxUpdate(session.UpdateContext()).UpdateFromHexFile();

        std::vector<std::string> messages;
        for (const SPortEvent& event : port.EventsOf(EPortEvent::Message))
            messages.push_back(event.text);
        EXPECT_EQ(messages, (std::vector<std::string>{c.reason, TEXT_FAILED}));
        EXPECT_NE(port.ProgressText(), TEXT_LOADED);
        EXPECT_EQ(box.WriteCount() - before, c.write); // nothing follows the short frame
        EXPECT_EQ(box.BoxSignatureValid(), c.signatureValid);
    }
}
