// The box among other devices of its USB identity over the real USB path,
// with a second device at port 2 of the bus: a box update comes back from the
// bootloader jump to the box it started on, in the window's session and in
// quarn-flash, while the other box hears nothing; a device that opens and
// never answers is passed over once its recovery gave up, so the box behind
// it is found and the silent device is sent no further box commands.

#include "QuarnFlashProcess.h"
#include "UsbfsFixture.h"

#include "emulator/ScriptedWindowPort.h"
#include "emulator/TempFolder.h"
#include "link/Protocol.h"
#include "monitor/SelectCheck.h"
#include "monitor/Session.h"
#include "update/UpdateOutcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quarn::test {
namespace {

const std::string BOX_SAMPLE = QUARN_SAMPLES_DIR "/box-demo.hex";
constexpr std::uint32_t OUTS_GUARD_MS = 20000;
// Only a guard: the silent device's recovery takes its 30 reopen attempts of
// a few hundred milliseconds, and then the box is found in a cycle.
constexpr auto RECOVERY_GUARD = std::chrono::seconds(40);
constexpr int IDENTIFY_CYCLES = 15;
constexpr int CYCLES_AFTER = 5;

// Longer than the model's own restart, so that the other device is surely
// on the bus, and seen by libusb, while the box is away after its jump.
SEmulatedBoxConfig SlowRestart()
{
    SEmulatedBoxConfig config;
    config.restartMs = 1000;
    return config;
}

std::size_t Jumps(const std::vector<SUsbfsOut>& outs)
{
    const std::vector<std::uint8_t> jump(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end());
    return std::size_t(
        std::count_if(outs.begin(), outs.end(), [&](const SUsbfsOut& out) { return out.bytes == jump; }));
}

// The box of the fixture at 1-1, and a second device at 1-2 on the same bus.
class CUsbfsSecondDeviceTest : public CUsbfsTest {
protected:
    CUsbfsSecondDeviceTest(SEmulatedBoxConfig config, SUsbfsPlace place)
        : CUsbfsTest(config)
        , m_second(m_clock, config)
        , m_secondHarness(m_second, m_clock, m_harness, std::move(place))
    {
    }

    void TearDown() override
    {
        m_secondHarness.StopBusChanges();
        CUsbfsTest::TearDown();
    }

    // As the window does it: the monitor's cycles until SELECT is accepted.
    bool Identify(CSession& session)
    {
        for (int cycle = 0; cycle < IDENTIFY_CYCLES; ++cycle) {
            session.WorkerCycle();
            if (CheckSelect(session) == ESelectRefusal::None)
                return true;
        }
        return false;
    }

    // Then the file answered in the dialog, the update in the next cycle;
    // returns the closing text.
    std::string Update(CSession& session, const std::string& path)
    {
        m_port.QueueFileAnswer(path);
        session.Select([&] { m_port.ResetProgress(); });
        session.WorkerCycle();
        return m_port.ProgressText();
    }

    CEmulatedBox m_second;
    CUsbfsBox m_secondHarness;
    CScriptedWindowPort m_port;
    CTempFolder m_folder{"quarn-usbfs-several"};
};

// ---- two boxes ----

class UsbfsTwoBoxesTest : public CUsbfsSecondDeviceTest {
protected:
    UsbfsTwoBoxesTest()
        : CUsbfsSecondDeviceTest(SlowRestart(), {.port = 2, .serial = "QB0002"})
    {
    }
};

TEST_F(UsbfsTwoBoxesTest, SessionUpdateStaysOnTheBoxItStartedOn)
{
    ASSERT_TRUE(CountBecomes(2));
    CSession session(Usb(), m_clock, m_port);
    session.SelectTarget(TARGET_BOX);
    ASSERT_TRUE(Identify(session));
    const std::string path = session.Link().m_strBusPath;
    ASSERT_TRUE(path == "1-1" || path == "1-2") << path;
    CEmulatedBox& updated = path == "1-1" ? m_box : m_second;
    CEmulatedBox& other = path == "1-1" ? m_second : m_box;

    const std::string text = Update(session, BOX_SAMPLE);
    EXPECT_EQ(TEXT_LOADED, text) << "at " << path;
    EXPECT_EQ(path, session.Link().m_strBusPath);
    EXPECT_TRUE(updated.BoxSignatureValid());
    EXPECT_FALSE(updated.WrittenPages().empty());
    EXPECT_EQ(0u, other.WriteCount()) << "the box beside " << path << " heard the update";
    EXPECT_TRUE(other.WrittenPages().empty());
    EXPECT_FALSE(other.InBootloader());
}

// quarn-flash picks a box among several only at its start; a box plugged in
// after that is as much on the bus as the first when the jump reopens.
TEST_F(UsbfsTwoBoxesTest, FlashUpdateStaysOnItsBoxWhenAnotherIsPluggedIn)
{
    m_secondHarness.Unplug();
    CQuarnFlashProcess flash({"--box", BOX_SAMPLE}, m_folder);
    ASSERT_TRUE(flash.Started());
    // Its first word to the box: quarn-flash has counted the bus, one box on it.
    ASSERT_TRUE(m_harness.WaitForBulkOuts(1, OUTS_GUARD_MS));
    m_secondHarness.Plug();
    const SFlashRun run = flash.Wait();

    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(TEXT_LOADED)) << run.output;
    EXPECT_TRUE(m_box.BoxSignatureValid());
    EXPECT_FALSE(m_box.WrittenPages().empty());
    EXPECT_EQ(2, m_secondHarness.Arrivals()) << "the second box was not plugged in again";
    // Not even its version is asked: the box that restarts is the one that
    // has to come back.
    EXPECT_EQ(0u, m_second.WriteCount()) << "the box plugged in meanwhile was asked";
    EXPECT_TRUE(m_second.WrittenPages().empty());
    EXPECT_FALSE(m_second.InBootloader());
}

// ---- a box and a silent device ----

class UsbfsSilentDeviceTest : public CUsbfsSecondDeviceTest {
protected:
    UsbfsSilentDeviceTest()
        : CUsbfsSecondDeviceTest({}, {.port = 2, .serial = "", .silent = true})
    {
    }
};

// Before, the silent device was opened again after every failed recovery and
// hid the box for good, receiving a jump command each time.
TEST_F(UsbfsSilentDeviceTest, GivenUpOnItNoLongerHidesTheBox)
{
    ASSERT_TRUE(CountBecomes(2));
    CSession session(Usb(), m_clock, m_port);
    session.SelectTarget(TARGET_BOX);
    session.WorkerCycle();
    // libusb lists the device that came last first: the silent one, here.
    ASSERT_EQ("1-2", session.Link().m_strBusPath);

    const auto end = std::chrono::steady_clock::now() + RECOVERY_GUARD;
    while (session.LinkState() != LINK_IDENTIFIED && std::chrono::steady_clock::now() < end)
        session.WorkerCycle();
    ASSERT_EQ(LINK_IDENTIFIED, session.LinkState());
    EXPECT_EQ("EE460138", session.VersionText());
    EXPECT_EQ("1-1", session.Link().m_strBusPath);
    EXPECT_EQ(1u, Jumps(m_secondHarness.BulkOuts())) << "one recovery of the silent device, then it is passed over";

    const std::size_t heard = m_secondHarness.BulkOuts().size();
    for (int cycle = 0; cycle < CYCLES_AFTER; ++cycle)
        session.WorkerCycle();
    EXPECT_EQ(LINK_IDENTIFIED, session.LinkState());
    EXPECT_EQ(heard, m_secondHarness.BulkOuts().size()) << "the silent device was sent more";
}

} // namespace
} // namespace quarn::test
