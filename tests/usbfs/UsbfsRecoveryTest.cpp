// Recovery over the real USB path, where the box leaves the bus and comes
// back as a new device, and where a program may end without closing the box:
// a box update cut by an unplug at any write is finished with REPAIR MODE; a
// quarn-flash killed during an update leaves nothing behind that stops the
// next one; a box that another program holds is named as in use.

#include "QuarnFlashProcess.h"
#include "UsbfsFixture.h"

#include "CampaignRun.h"
#include "UpdateFiles.h"

#include "emulator/ScriptedWindowPort.h"
#include "emulator/TempFolder.h"
#include "monitor/SelectCheck.h"
#include "monitor/Session.h"
#include "update/EscProgress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

// Opening the box, and with REPAIR MODE its jump into the bootloader, take a
// few cycles; the rest is room for udev telling libusb late.
constexpr int IDENTIFY_CYCLES = 15;
constexpr int EXIT_BOX_UNUSABLE = 10;
constexpr std::uint32_t OUTS_GUARD_MS = 20000;
constexpr std::uint64_t LONGEST_ROW = 100;

struct SUpdateRun {
    bool identified = false;
    std::string progressText;
    std::vector<std::string> messages;
};

std::size_t LinesOf(const std::string& path)
{
    std::ifstream file(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);)
        ++lines;
    return lines;
}

// ---- a box update cut by an unplug, then REPAIR MODE ----

struct SUnplugRow {
    const char* name;
    std::uint64_t atWrite; // counted from the update's first write, or back from its last one
    bool fromEnd;
};

class UsbfsBoxUnplugTest : public CUsbfsTest, public ::testing::WithParamInterface<SUnplugRow> {
protected:
    // As the window does it: the monitor's cycles until SELECT is accepted,
    // the file answered in the dialog, the update in the next cycle. With
    // `unplugAt`, the box is pulled out as the update's write of that index
    // is made.
    SUpdateRun Update(CSession& session, const std::string& path, std::uint64_t unplugAt)
    {
        SUpdateRun run;
        for (int cycle = 0; cycle < IDENTIFY_CYCLES && !run.identified; ++cycle) {
            session.WorkerCycle();
            run.identified = CheckSelect(session) == ESelectRefusal::None;
        }
        if (!run.identified)
            return run;
        m_port.QueueFileAnswer(path);
        m_port.SetObserver([&](const SPortEvent& event) {
            if (event.kind == EPortEvent::ChooseFile && unplugAt != 0)
                m_box.InjectFault({.kind = EFault::Unplug, .atWrite = m_box.WriteCount() + unplugAt});
        });
        m_port.ClearEvents();
        session.Select([&] { m_port.ResetProgress(); });
        session.WorkerCycle();
        m_port.SetObserver({});
        run.progressText = m_port.ProgressText();
        for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Message))
            run.messages.push_back(event.text);
        return run;
    }

    CTempFolder m_folder{"quarn-usbfs-recovery"};
    CScriptedWindowPort m_port;
};

TEST_P(UsbfsBoxUnplugTest, RepairModeFinishesTheUpdate)
{
    // The first of the generator's files that reaches beyond the table's
    // write 100.
    std::mt19937_64 random(21);
    campaign::SUpdateFile file;
    do
        file = campaign::MakeHexFile(random, m_folder);
    while (file.writes <= LONGEST_ROW);
    const std::uint64_t unplugAt = GetParam().fromEnd ? file.writes - GetParam().atWrite : GetParam().atWrite;
    ASSERT_GE(unplugAt, 1u);
    ASSERT_LE(unplugAt, file.writes);

    CSession session(Usb(), m_clock, m_port);
    session.SelectTarget(TARGET_BOX);
    const SUpdateRun cut = Update(session, file.path, unplugAt);
    ASSERT_TRUE(cut.identified);
    // Loaded is said only of a box that holds the file.
    if (cut.progressText == TEXT_LOADED)
        EXPECT_TRUE(campaign::BoxHoldsImage(m_box, file));
    else
        EXPECT_FALSE(cut.messages.empty()) << cut.progressText;
    EXPECT_FALSE(m_box.IsPresent());

    m_harness.Plug();
    m_port.m_bRepair = true;
    const SUpdateRun repair = Update(session, file.path, 0);
    ASSERT_TRUE(repair.identified) << "the box was not identified in REPAIR MODE";
    EXPECT_EQ(TEXT_LOADED, repair.progressText) << ::testing::PrintToString(repair.messages);
    EXPECT_TRUE(campaign::BoxHoldsImage(m_box, file));
}

INSTANTIATE_TEST_SUITE_P(Writes, UsbfsBoxUnplugTest,
                         ::testing::Values(SUnplugRow{"Write1", 1, false}, SUnplugRow{"Write2", 2, false},
                                           SUnplugRow{"Write3", 3, false}, SUnplugRow{"Write4", 4, false},
                                           SUnplugRow{"Write5", 5, false}, SUnplugRow{"Write6", 6, false},
                                           SUnplugRow{"Write7", 7, false}, SUnplugRow{"Write8", 8, false},
                                           SUnplugRow{"Write9", 9, false}, SUnplugRow{"Write10", 10, false},
                                           SUnplugRow{"Write100", LONGEST_ROW, false},
                                           SUnplugRow{"NextToLastWrite", 1, true}, SUnplugRow{"LastWrite", 0, true}),
                         [](const ::testing::TestParamInfo<SUnplugRow>& row) { return std::string(row.param.name); });

// ---- quarn-flash killed, and started again ----

struct SKillRow {
    const char* name;
    const char* option; // --esc or --box
    const char* sample;
    std::size_t outsBeforeKill; // bulk OUT transfers, the monitor's included
};

class UsbfsKilledFlashTest : public ::testing::TestWithParam<SKillRow> {
protected:
    CRealClock m_clock;
    CEmulatedBox m_box{m_clock};
    CTempFolder m_folder{"quarn-usbfs-killed"};
};

TEST_P(UsbfsKilledFlashTest, RepairStartLoadsTheFile)
{
    CUsbfsBox harness(m_box, m_clock);
    if (!harness.Active())
        GTEST_SKIP() << harness.Problem();
    const SKillRow& row = GetParam();
    const std::string sample = std::string(QUARN_SAMPLES_DIR "/") + row.sample;
    const bool esc = std::string(row.option) == "--esc";
    {
        CQuarnFlashProcess flash({row.option, sample}, m_folder);
        ASSERT_TRUE(flash.Started());
        ASSERT_TRUE(harness.WaitForBulkOuts(row.outsBeforeKill, OUTS_GUARD_MS));
        flash.Kill();
        EXPECT_EQ(SIGKILL, flash.Wait().signal);
    }
    // Killed halfway: the device holds part of the file.
    if (esc) {
        ASSERT_TRUE(m_box.EscErased());
        ASSERT_LT(m_box.EscFlash().size(), LinesOf(sample));
    } else {
        ASSERT_TRUE(m_box.InBootloader());
    }
    EXPECT_TRUE(harness.WaitForRelease(OUTS_GUARD_MS)) << "the killed process still holds the interface";

    const SFlashRun again = RunQuarnFlash({row.option, sample, "--repair"}, m_folder);
    EXPECT_EQ(0, again.status) << again.output;
    EXPECT_NE(std::string::npos, again.output.find(TEXT_LOADED)) << again.output;
    if (esc)
        EXPECT_EQ(LinesOf(sample), m_box.EscFlash().size());
    else
        EXPECT_TRUE(m_box.BoxSignatureValid());
}

INSTANTIATE_TEST_SUITE_P(Updates, UsbfsKilledFlashTest,
                         ::testing::Values(SKillRow{"EscUpdate", "--esc", "esc-demo.vx", 40},
                                           SKillRow{"BoxUpdate", "--box", "box-demo.hex", 60}),
                         [](const ::testing::TestParamInfo<SKillRow>& row) { return std::string(row.param.name); });

// ---- a box that cannot be opened ----

constexpr char BOX_NODE[] = "/dev/bus/usb/001/002";

class UsbfsBoxInUseTest : public CUsbfsTest {
protected:
    CTempFolder m_folder{"quarn-usbfs-in-use"};
};

TEST_F(UsbfsBoxInUseTest, IsNamedByItsBusPathUntilItIsLetGo)
{
    const UsbHandle held = CountAndOpen();
    ASSERT_NE(INVALID_HANDLE, held);
    const SFlashRun refused = RunQuarnFlash({"--info", "--wait", "1"}, m_folder);
    EXPECT_EQ(EXIT_BOX_UNUSABLE, refused.status) << refused.output;
    EXPECT_NE(std::string::npos,
              refused.output.find("The programming box at USB 1-1 cannot be opened: in use by another program. Close "
                                  "the other program (or the other quarn-flash) and try again."))
        << refused.output;
    const SFlashRun listed = RunQuarnFlash({"--list"}, m_folder);
    EXPECT_EQ(EXIT_BOX_UNUSABLE, listed.status) << listed.output;
    EXPECT_NE(std::string::npos,
              listed.output.find("1-1  serial QB0001  cannot be opened: in use by another program\n"))
        << listed.output;

    EXPECT_EQ(USB_SUCCESS, Usb().Close(held));
    const SFlashRun shown = RunQuarnFlash({"--info", "--wait", "5"}, m_folder);
    EXPECT_EQ(0, shown.status) << shown.output;
    EXPECT_EQ(std::string::npos, shown.output.find("in use")) << shown.output;
}

// A second quarn-flash while the first one loads the ESC (a file of about
// ten seconds): each round it is told that the box is in use, never that
// there is no box.
TEST_F(UsbfsBoxInUseTest, ASecondQuarnFlashIsToldWhileTheFirstLoads)
{
    std::string lines;
    for (int line = 0; line < 9000; ++line)
        lines += ":0400000001020304F2\r\n";
    const std::string file = m_folder.WriteFile("long.vx", lines + ":00000001FF\r\n");
    CQuarnFlashProcess first({"--esc", file}, m_folder);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(m_harness.WaitForBulkOuts(40, OUTS_GUARD_MS));

    const CTempFolder secondFolder("quarn-usbfs-second");
    for (int round = 0; round < 3; ++round) {
        const SFlashRun second = RunQuarnFlash({"--info", "--wait", "1"}, secondFolder);
        EXPECT_EQ(EXIT_BOX_UNUSABLE, second.status) << second.output;
        EXPECT_NE(std::string::npos,
                  second.output.find("The programming box at USB 1-1 cannot be opened: in use by another program."))
            << second.output;
    }
    // The file lasts far beyond the rounds: the first one still loads.
    first.Kill();
    EXPECT_EQ(SIGKILL, first.Wait().signal);
}

// libusb's own answer to a node that the user may not open (no udev rule):
// the box is there, with the reason and the fix.
class UsbfsUnopenedBoxTest : public CUsbfsTest {
protected:
    CTempFolder m_folder{"quarn-usbfs-unopened"};
};

TEST_F(UsbfsUnopenedBoxTest, ANodeWithoutPermissionIsNamedWithTheFix)
{
    const SFlashRun refused = RunQuarnFlash({"--info", "--wait", "1"}, m_folder, BOX_NODE);
    EXPECT_EQ(EXIT_BOX_UNUSABLE, refused.status) << refused.output;
    EXPECT_NE(std::string::npos,
              refused.output.find("The programming box at USB 1-1 cannot be opened: permission denied. Install the "
                                  "udev rule and replug the box, or add yourself to the group plugdev (README, "
                                  "\"Using a real programming box on Linux\").\nerror handle\n"))
        << refused.output;
    EXPECT_EQ(std::string::npos, refused.output.find("No programming box")) << refused.output;

    const SFlashRun listed = RunQuarnFlash({"--list"}, m_folder, BOX_NODE);
    EXPECT_EQ(EXIT_BOX_UNUSABLE, listed.status) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find("1-1  serial QB0001  cannot be opened: permission denied\n"))
        << listed.output;
}

} // namespace
} // namespace quarn::test
