// quarn-flash's choice of box through its libusb backend, against the box at
// the kernel interface: --list tells the bus path as sysfs names it, the
// serial number the kernel shows and the box's answer; --device finds the
// box by either, and a path where no box is finds nothing. With a second box
// and a silent device beside it, --list tells all three, and without --device
// quarn-flash refuses to choose.

#include "QuarnFlashProcess.h"
#include "UsbfsBox.h"

#include "emulator/EmulatedBox.h"
#include "emulator/TempFolder.h"
#include "link/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::test;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_BOX = 3;

class BoxChoiceOverUsbfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_harness.Active())
            GTEST_SKIP() << m_harness.Problem();
    }

    CRealClock m_clock;
    CEmulatedBox m_box{m_clock};
    CUsbfsBox m_harness{m_box, m_clock};
    CTempFolder m_folder{"quarn-choice-usbfs"};
};

TEST_F(BoxChoiceOverUsbfsTest, ListTellsPathSerialAndAnswer)
{
    const SFlashRun run = RunQuarnFlash({"--list"}, m_folder);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "1-1  serial QB0001  box application, firmware version EE460138\n");
}

struct SChoice {
    const char* name;
    const char* device;
    int exit;
};

class DeviceOverUsbfsTest : public BoxChoiceOverUsbfsTest, public ::testing::WithParamInterface<SChoice> { };

TEST_P(DeviceOverUsbfsTest, DeviceFindsTheBoxByPathOrSerialOnly)
{
    const SFlashRun run = RunQuarnFlash({"--device", GetParam().device, "--wait", "1", "--info"}, m_folder);
    EXPECT_EQ(run.status, GetParam().exit) << run.output;
}

const SChoice CHOICES[] = {
    {"ByPath", "1-1", 0},
    {"BySerial", "QB0001", 0},
    {"OtherPath", "1-2", EXIT_NO_BOX},
    {"OtherSerial", "QB0002", EXIT_NO_BOX},
};

INSTANTIATE_TEST_SUITE_P(Choices, DeviceOverUsbfsTest, ::testing::ValuesIn(CHOICES),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- several devices ----

// Box A at 1-1 as above; box B at 1-2 (serial QB0002, firmware EE470239); a
// silent device of the same identity, without a serial number, at 1-3.
class SeveralDevicesOverUsbfsTest : public BoxChoiceOverUsbfsTest {
protected:
    CEmulatedBox m_second{m_clock, [] {
                              SEmulatedBoxConfig config;
                              config.boxVersion = {0x47, 0x02, 0x27};
                              return config;
                          }()};
    CUsbfsBox m_secondHarness{m_second, m_clock, m_harness, {.port = 2, .serial = "QB0002"}};
    CEmulatedBox m_silent{m_clock};
    CUsbfsBox m_silentHarness{m_silent, m_clock, m_harness, {.port = 3, .serial = "", .silent = true}};
};

// libusb's order of the devices is its own: the lines are compared sorted.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(SeveralDevicesOverUsbfsTest, ListTellsEachDevice)
{
    const SFlashRun run = RunQuarnFlash({"--list"}, m_folder);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(SortedLines(run.output),
              (std::vector<std::string>{
                  "1-1  serial QB0001  box application, firmware version EE460138",
                  "1-2  serial QB0002  box application, firmware version EE470239",
                  "1-3  no answer: not a programming box, or one that does not start",
              }));
}

TEST_F(SeveralDevicesOverUsbfsTest, WithoutDeviceTheBoxesAreListedAndNoneIsChosen)
{
    const SFlashRun run = RunQuarnFlash({"--info"}, m_folder);
    EXPECT_EQ(run.status, EXIT_USAGE) << run.output;
    EXPECT_NE(run.output.find("several programming boxes are attached"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  1-1  serial QB0001  box application"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  1-2  serial QB0002  box application"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("identified"), std::string::npos) << run.output;
}

// Two boxes with one serial number, as this chip's boxes often have: the
// serial names neither, and the bus path is asked for.
class SharedSerialOverUsbfsTest : public BoxChoiceOverUsbfsTest {
protected:
    CEmulatedBox m_second{m_clock};
    CUsbfsBox m_secondHarness{m_second, m_clock, m_harness, {.port = 2, .serial = "QB0001"}};
};

TEST_F(SharedSerialOverUsbfsTest, ASerialOfTwoBoxesIsRefusedAndThePathAskedFor)
{
    const SFlashRun run = RunQuarnFlash({"--device", "QB0001", "--info"}, m_folder);
    EXPECT_EQ(run.status, EXIT_USAGE) << run.output;
    EXPECT_NE(run.output.find("several programming boxes carry the serial number QB0001; choose one by its bus path "
                              "with --device PATH"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("  1-1  serial QB0001  box application"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  1-2  serial QB0001  box application"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("identified"), std::string::npos) << run.output;
}

struct SPick {
    const char* name;
    const char* device;
    const char* version;
};

class PickOverUsbfsTest : public SeveralDevicesOverUsbfsTest, public ::testing::WithParamInterface<SPick> { };

TEST_P(PickOverUsbfsTest, DeviceIdentifiesThatBox)
{
    const SFlashRun run = RunQuarnFlash({"--device", GetParam().device, "--wait", "5", "--info"}, m_folder);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("firmware version ") + GetParam().version + "."), std::string::npos)
        << run.output;
    EXPECT_TRUE(m_silentHarness.BulkOuts().empty()) << "the silent device was asked";
}

const SPick PICKS[] = {
    {"FirstByPath", "1-1", "EE460138"},
    {"SecondByPath", "1-2", "EE470239"},
    {"SecondBySerial", "QB0002", "EE470239"},
};

INSTANTIATE_TEST_SUITE_P(Picks, PickOverUsbfsTest, ::testing::ValuesIn(PICKS),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
