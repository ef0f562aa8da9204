// quarn-flash's choice of box through its libusb backend, against the box at
// the kernel interface: --list tells the bus path as sysfs names it, the
// serial number the kernel shows and the box's answer; --device finds the
// box by either, and a path where no box is finds nothing.

#include "QuarnFlashProcess.h"
#include "UsbfsBox.h"

#include "emulator/EmulatedBox.h"
#include "emulator/TempFolder.h"
#include "link/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::test;

namespace {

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

} // namespace
