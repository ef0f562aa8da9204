// A page-bootloader frame that reaches the box only in part. The bootloader
// drops it without an answer, and a missing answer counts as given, so a
// short signature frame would leave a box whose image is marked invalid
// behind a run that reported success. The updater therefore takes a frame
// as sent only when the write took all of its bytes, and stops at the frame
// that fell short.

#include "HexFileFixture.h"
#include "RowName.h"
#include "SessionRig.h"

#include <gtest/gtest.h>

using namespace quarn;
using namespace quarn::test;

namespace {

constexpr char TEXT_FAILED[] = "Failed to Load File Properly\nPlease Check Settings and Try Again";
constexpr char TEXT_LOADED[] = "Successfully Loaded File";

// Pages 10, 11 and 62, the last one with the device code and its two last
// bytes left for the signature.
std::string ThreePageText()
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
    return builder.End().Text();
}

struct SShortWrite {
    const char* name;
    std::uint64_t write;
    const char* reason;
    bool signatureValid; // the old one not yet erased, or the new one written
    // After the signature the box is asked again; what was found of it (here
    // nothing) closes the second box.
    bool askedAgain = false;
};

// Write numbers of the run: 1 jump, 2 identify, 3 keys, 4-5 select and
// erase page 62, 6-9 page 10, 10-13 page 11, 14-17 page 62, 18 signature,
// 19 key clearing, 20 CMD_DONE.
const SShortWrite SHORT_WRITES[] = {
    {.name = "write 3 keys", .write = 3, .reason = "Error setting Flash key codes", .signatureValid = true},
    {.name = "write 4 signature page select",
     .write = 4,
     .reason = "Error erasing Validation Signature page",
     .signatureValid = true},
    {.name = "write 5 signature page erase",
     .write = 5,
     .reason = "Error erasing Validation Signature page",
     .signatureValid = true},
    {.name = "write 6 page 10 select", .write = 6, .reason = "Error Writing Page 10", .signatureValid = false},
    {.name = "write 7 page 10 erase", .write = 7, .reason = "Error Writing Page 10", .signatureValid = false},
    {.name = "write 8 page 10 half 0", .write = 8, .reason = "Error Writing Page 10", .signatureValid = false},
    {.name = "write 9 page 10 half 1", .write = 9, .reason = "Error Writing Page 10", .signatureValid = false},
    {.name = "write 11 page 11 erase", .write = 11, .reason = "Error Writing Page 11", .signatureValid = false},
    {.name = "write 16 page 62 half 0", .write = 16, .reason = "Error Writing Page 62", .signatureValid = false},
    {.name = "write 17 page 62 half 1", .write = 17, .reason = "Error Writing Page 62", .signatureValid = false},
    {.name = "write 18 signature",
     .write = 18,
     .reason = "Error writing Validation Signature",
     .signatureValid = false},
    {.name = "write 19 key clearing",
     .write = 19,
     .reason = "Error clearing Flash key codes",
     .signatureValid = true,
     .askedAgain = true},
};

class BoxShortWrite : public CSessionRigTest, public ::testing::WithParamInterface<SShortWrite> { };

TEST_P(BoxShortWrite, FrameSentInPartEndsTheRunWithItsReason)
{
    const SShortWrite& c = GetParam();
    m_rig.OpenBox();
    m_rig.m_box.InjectFault({EFault::ShortWrite, m_rig.m_box.WriteCount() + c.write, 0});
    const std::uint64_t before = m_rig.m_box.WriteCount();
    m_rig.RunHex(m_rig.m_files.WriteFile("firmware.hex", ThreePageText()));

    const std::string closing = c.askedAgain
        ? std::string(TEXT_FAILED) + "\nThe programming box did not answer when it was asked again after its restart."
        : TEXT_FAILED;
    EXPECT_EQ(m_rig.MessageTexts(), (std::vector<std::string>{c.reason, closing}));
    EXPECT_EQ(m_rig.m_gate.m_nRestarts, c.askedAgain ? 1 : 0);
    EXPECT_NE(m_rig.m_port.ProgressText(), TEXT_LOADED);
    EXPECT_EQ(m_rig.m_box.WriteCount() - before, c.write); // nothing follows the short frame
    EXPECT_EQ(m_rig.m_box.BoxSignatureValid(), c.signatureValid);
}

INSTANTIATE_TEST_SUITE_P(Frames, BoxShortWrite, ::testing::ValuesIn(SHORT_WRITES), SRowName());

} // namespace
