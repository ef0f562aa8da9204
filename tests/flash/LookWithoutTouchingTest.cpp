// quarn-flash's diagnosis after a wait that ran out only looks: it sends the
// identification queries of the box and the ESC, never a command that moves
// a device, and a box that the run itself sent into its bootloader is sent
// back before the run ends. And a box update whose end was lost: the box is
// identified again before anyone is told that it may not start.

#include "FlashRig.h"

#include "FlashExit.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <set>

namespace quarn::test {

namespace {

using CFrame = std::vector<std::uint8_t>;

constexpr std::uint32_t FRAMES = 20;

// The commands that only ask who is there.
bool OnlyLooks(const CFrame& write)
{
    static const std::set<std::uint8_t> LOOKING = {CMD_BOX_VERSION, CMD_ESC_PROBE, CMD_ESC_INFO, CMD_IDENTIFY};
    return write.size() == 1 && LOOKING.count(write[0]) == 1;
}

std::string BoxHex(CFlashRig& rig)
{
    const std::uint32_t address = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET;
    return rig.m_folder.WriteFile("box.hex", HexDataRecords(address, DEVICE_CODE, 16) + HEX_END_LINE);
}

enum class ERun { Info, EscUpdate, BoxUpdate };

struct SWaitCase {
    const char* name;
    ERun run;
    bool repair;
    bool boxInBootloader; // the box's image is not valid: it starts in its bootloader
    std::uint32_t waitMs;
    int exit;
    std::string advice; // the start of the advice, or empty for none
};

void PrintTo(const SWaitCase& row, std::ostream* out) { *out << row.name; }

const SWaitCase WAITS[] = {
    // The wait ends before a healthy box or ESC is identified: nothing is
    // advised, and neither is moved.
    {"InfoBeforeTheBox", ERun::Info, false, false, 0, FLASH_NOT_IDENTIFIED, ""},
    {"EscUpdateBeforeTheEsc", ERun::EscUpdate, false, false, 0, FLASH_NOT_IDENTIFIED, ""},
    {"BoxUpdateBeforeTheBox", ERun::BoxUpdate, false, false, 0, FLASH_NOT_IDENTIFIED, ""},
    // REPAIR MODE sends a box that runs its application into its bootloader
    // to identify it there (its second cycle): a run whose wait ends before
    // the bootloader is identified sends it back.
    {"RepairBoxUpdateBeforeTheBootloader", ERun::BoxUpdate, true, false, 100, FLASH_NOT_IDENTIFIED, ""},
    // A box that answers only in its bootloader is found so by asking. It is
    // asked twice, unanswered, before the wait ends; the monitor's recovery
    // would come at the third.
    {"BoxInItsBootloader", ERun::Info, false, true, 150, FLASH_NOT_IDENTIFIED,
     "notice The programming box answers only in REPAIR MODE: its firmware does not start."},
    // The monitor sends such a box back from its bootloader, which restarts
    // in it: the box is off the bus for a while, and the wait may end there.
    // It was found, and it is the box that needs loading, not the ESC.
    {"EscUpdateBehindABoxInItsBootloader", ERun::EscUpdate, false, true, 10000, FLASH_NOT_IDENTIFIED,
     "notice The programming box answers only in REPAIR MODE: its firmware does not start. Load it again: "
     "quarn-flash --repair --box FILE"},
    {"BoxUpdateWhileItRestartsInItsBootloader", ERun::BoxUpdate, false, true, 2000, FLASH_NOT_IDENTIFIED,
     "notice The programming box answers only in REPAIR MODE: its firmware does not start."},
};

class FlashWaitRunsOutTest : public ::testing::TestWithParam<SWaitCase> { };

} // namespace

TEST_P(FlashWaitRunsOutTest, TellsItAndChangesNothing)
{
    const SWaitCase& row = GetParam();
    SEmulatedBoxConfig config;
    config.startInBootloader = row.boxInBootloader;
    CFlashRig rig(config);
    rig.m_bRepair = row.repair;
    std::optional<std::uint64_t> writesAtRefusal;
    rig.m_output.m_observer = [&](const std::string& line) {
        if (line.rfind("message ", 0) == 0 && !writesAtRefusal)
            writesAtRefusal = rig.m_box.WriteCount();
    };
    const std::uint32_t waitMs = row.waitMs;

    int exit = 0;
    switch (row.run) {
    case ERun::Info:
        exit = rig.Info(waitMs);
        break;
    case ERun::EscUpdate:
        exit = rig.Update(TARGET_ESC, rig.WriteVx("esc.vx", FRAMES), waitMs);
        break;
    case ERun::BoxUpdate:
        exit = rig.Update(TARGET_BOX, BoxHex(rig), waitMs);
        break;
    }

    EXPECT_EQ(exit, row.exit);
    EXPECT_TRUE(rig.m_output.HasStartingWith("notice ")) << "the wait that ran out is told";
    EXPECT_FALSE(rig.m_output.HasStartingWith("notice The ESC answers only in REPAIR MODE"));
    if (row.advice.empty()) {
        EXPECT_FALSE(rig.m_output.HasStartingWith("notice The programming box answers only in REPAIR MODE"));
    } else {
        EXPECT_TRUE(rig.m_output.HasStartingWith(row.advice));
    }
    ASSERT_TRUE(writesAtRefusal);
    const std::vector<CFrame> writes = rig.m_box.Transcript();
    for (std::size_t i = *writesAtRefusal; i < writes.size(); ++i) {
        // The one command besides the questions: the way back out of the
        // bootloader that this run sent the box into.
        const bool sendsBack = row.repair && writes[i] == CFrame{CMD_DONE} && i + 1 == writes.size();
        EXPECT_TRUE(OnlyLooks(writes[i]) || sendsBack) << "write " << i + 1 << " after the wait changes a device";
    }
    EXPECT_EQ(rig.m_box.InBootloader(), row.boxInBootloader);
    EXPECT_FALSE(rig.m_box.EscErased());
}

INSTANTIATE_TEST_SUITE_P(Waits, FlashWaitRunsOutTest, ::testing::ValuesIn(WAITS),
                         [](const auto& row) { return std::string(row.param.name); });

// A bench whose ESC is not identified again within the restart wait: the ESC
// is asked, not moved into its loader, and a healthy one is not told to be
// loaded again in REPAIR MODE.
TEST(FlashBenchWaitRunsOutTest, AHealthyEscIsNotSentIntoItsLoader)
{
    CFlashRig rig;
    rig.m_output.m_observer = [&](const std::string& line) {
        if (line.rfind("esc 1 ", 0) == 0)
            rig.m_stop.Raise(SIGINT);
    };

    rig.Repeat(rig.WriteVx("esc.vx", FRAMES), 0);

    EXPECT_FALSE(rig.m_output.HasStartingWith("notice The ESC answers only in REPAIR MODE"));
    // The wait ran out: that is all that is known.
    EXPECT_TRUE(rig.m_output.Has("notice The ESC was not identified again within 0 s."));
    EXPECT_FALSE(rig.m_output.HasStartingWith("notice The ESC did not start its new firmware"));
    // The update's last frame is its last write of more than one byte.
    const std::vector<CFrame> writes = rig.m_box.Transcript();
    const auto lastFrame = std::find_if(writes.rbegin(), writes.rend(), [](const CFrame& w) { return w.size() > 1; });
    ASSERT_NE(lastFrame, writes.rend());
    for (std::size_t i = std::size_t(writes.rend() - lastFrame); i < writes.size(); ++i)
        EXPECT_NE(writes[i], CFrame{CMD_BOOTLOADER}) << "write " << i + 1 << " moves the ESC into its loader";
}

namespace {

// A box update that goes wrong at its end or at its jump.
struct SBoxEndCase {
    const char* name;
    std::optional<EFault> atKeyClearing; // else the box comes back from its jump late
    int exit;
    std::string message; // the start of the last message
};

void PrintTo(const SBoxEndCase& row, std::ostream* out) { *out << row.name; }

const SBoxEndCase BOX_ENDS[] = {
    // The key clearing is lost after the signature was taken: the box,
    // restarted, runs its new firmware.
    {"KeyClearingLost", EFault::WriteError, FLASH_LOADED,
     "message Error clearing Flash key codes\nThe programming box started again with firmware version EE460138"},
    // Pulled out there: nothing answers, and the way back is told.
    {"UnpluggedAtTheKeyClearing", EFault::Unplug, FLASH_FAILED,
     "message Failed to Load File Properly\nPlease Check Settings and Try Again\nThe programming box did not answer "
     "when it was asked again after its restart.\nThe programming box is no longer connected: plug it in again.\nThe "
     "programming box may not start now. To load it again: "
     "quarn-flash --repair --box "},
    // The jump was taken, the bootloader came after the retries: the box
    // may be in its bootloader.
    {"BootloaderAfterTheRetries", std::nullopt, FLASH_FAILED,
     "message Jump to Bootloader failed!\nThe programming box may not start now. To load it again: quarn-flash "
     "--repair --box "},
};

class FlashBoxEndTest : public ::testing::TestWithParam<SBoxEndCase> { };

// The write of the key clearing, counted from the update's first.
std::uint64_t KeyClearingWrite()
{
    CFlashRig clean;
    EXPECT_EQ(clean.Update(TARGET_BOX, BoxHex(clean)), FLASH_LOADED);
    const std::vector<CFrame> writes = clean.m_box.Transcript();
    const auto clearing = std::find(writes.begin(), writes.end(), CFrame{CMD_SET_FLASH_KEYS, 0x00, 0x00});
    EXPECT_NE(clearing, writes.end());
    return std::uint64_t(clearing - writes.begin()) + 1 - clean.m_writesAtFile.value_or(0);
}

} // namespace

TEST_P(FlashBoxEndTest, TellsWhatTheBoxShowsAfterwards)
{
    const SBoxEndCase& row = GetParam();
    SEmulatedBoxConfig config;
    if (!row.atKeyClearing)
        config.restartMs = 4000;
    CFlashRig rig(config);
    if (row.atKeyClearing)
        rig.m_faults.push_back(SFault{*row.atKeyClearing, KeyClearingWrite(), 0});

    EXPECT_EQ(rig.Update(TARGET_BOX, BoxHex(rig)), row.exit);

    std::vector<std::string> messages;
    std::copy_if(rig.m_output.m_lines.begin(), rig.m_output.m_lines.end(), std::back_inserter(messages),
                 [](const std::string& line) { return line.rfind("message ", 0) == 0; });
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind(row.message, 0), 0u) << messages.back();
    EXPECT_EQ(rig.m_output.Has(std::string("result 0 ") + TEXT_LOADED), row.exit == FLASH_LOADED);
}

INSTANTIATE_TEST_SUITE_P(Ends, FlashBoxEndTest, ::testing::ValuesIn(BOX_ENDS),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace quarn::test
