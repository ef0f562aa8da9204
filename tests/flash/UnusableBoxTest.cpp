// A box that is there but cannot be used: one that cannot be opened is told
// with its bus path, the reason and the fix, apart from no box at all; --list
// tells each device's reason and ends non-zero when none can be used; a
// device that leaves the bus while it is listed is gone; an ESC whose box is
// lost once it is loaded cannot be checked, which is not a failure to start.

#include "DeviceList.h"
#include "FlashExit.h"
#include "FlashRig.h"

#include "link/ForwardingUsb.h"
#include "link/Protocol.h"
#include "update/UpdateGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::test {
namespace {

SEmulatedDevice Device(const std::string& path, bool isBox, EOpenRefusal refusal = EOpenRefusal::None)
{
    SEmulatedDevice device;
    device.isBox = isBox;
    device.busPath = path;
    device.failOpen = refusal != EOpenRefusal::None;
    device.openRefusal = refusal;
    return device;
}

struct SRefusalCase {
    const char* name;
    EOpenRefusal reason;
    const char* notice;
};

const SRefusalCase REFUSALS[] = {
    {"NoPermission", EOpenRefusal::Denied,
     "The programming box at USB 1-1 cannot be opened: permission denied. Install the udev rule and replug the "
     "box, or add yourself to the group plugdev (README, \"Using a real programming box on Linux\")."},
    {"NoWinUsbDriver", EOpenRefusal::NoDriver,
     "The programming box at USB 1-1 cannot be opened: it has no WinUSB driver. Give the box the WinUSB driver "
     "with Zadig (README-Windows.txt, \"Giving the box a driver that libusb can use (WinUSB)\")."},
    {"InUse", EOpenRefusal::InUse,
     "The programming box at USB 1-1 cannot be opened: in use by another program. Close the other program (or "
     "the other quarn-flash) and try again."},
};

void PrintTo(const SRefusalCase& row, std::ostream* out) { *out << row.name; }

class UnopenedBoxTest : public ::testing::TestWithParam<SRefusalCase> { };

TEST_P(UnopenedBoxTest, IsNamedWithItsReasonAndFix)
{
    const SRefusalCase& row = GetParam();
    CFlashRig rig;
    rig.m_box.SetDevices({Device("1-1", true, row.reason)});

    EXPECT_EQ(rig.Info(3000), FLASH_BOX_UNUSABLE);
    EXPECT_TRUE(rig.m_output.Has(std::string("notice ") + row.notice))
        << ::testing::PrintToString(rig.m_output.m_lines);
    EXPECT_TRUE(rig.m_output.Has(std::string("message ") + TEXT_ERROR_HANDLE));
    EXPECT_FALSE(rig.m_output.HasStartingWith("notice No programming box"));
    EXPECT_FALSE(rig.m_output.HasStartingWith("link "));
}

INSTANTIATE_TEST_SUITE_P(Reasons, UnopenedBoxTest, ::testing::ValuesIn(REFUSALS),
                         [](const auto& row) { return std::string(row.param.name); });

// Pulls the box out as the host's first write reaches it: the device is
// opened, then it is gone before it answers.
class CPulledAtFirstWrite final : public CForwardingUsb {
public:
    explicit CPulledAtFirstWrite(CEmulatedBox& box)
        : CForwardingUsb(box)
        , m_box(box)
    {
    }
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override
    {
        m_box.Unplug();
        return CForwardingUsb::Write(handle, bytes, count, written);
    }

private:
    CEmulatedBox& m_box;
};

struct SListCase {
    const char* name;
    std::vector<SEmulatedDevice> devices;
    bool pulled; // the box leaves the bus as it is asked
    std::vector<std::string> lines;
    int status;
};

const SListCase LISTS[] = {
    {"RefusedBox",
     {Device("1-1", true, EOpenRefusal::Denied)},
     false,
     {"1-1  cannot be opened: permission denied"},
     FLASH_BOX_UNUSABLE},
    {"RefusedBesideABox",
     {Device("1-2", false, EOpenRefusal::InUse), Device("1-1", true)},
     false,
     {"1-2  cannot be opened: in use by another program", "1-1  box application, firmware version EE460138"},
     FLASH_LOADED},
    {"BoxPulledWhileAsked",
     {Device("1-3", false), Device("1-1", true)},
     true,
     {"1-3  no answer: not a programming box, or one that does not start",
      "1-1  gone: it left the USB bus while it was asked"},
     FLASH_NO_BOX},
};

void PrintTo(const SListCase& row, std::ostream* out) { *out << row.name; }

class ListReasonTest : public ::testing::TestWithParam<SListCase> { };

TEST_P(ListReasonTest, TellsEachDevicesReasonAndWhetherAnyCanBeUsed)
{
    const SListCase& row = GetParam();
    CFlashRig rig;
    rig.m_box.SetDevices(row.devices);
    CPulledAtFirstWrite pulling(rig.m_box);
    CUsbXpress& usb = row.pulled ? static_cast<CUsbXpress&>(pulling) : rig.m_box;

    // The silent device answers no write: only the box's own first write pulls it.
    const std::vector<SListedDevice> devices = ListBoxDevices(usb, rig.m_clock);
    std::vector<std::string> lines;
    for (const SListedDevice& device : devices)
        lines.push_back(DescribeDevice(device));
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(ListStatus(devices), row.status);
}

INSTANTIATE_TEST_SUITE_P(Lists, ListReasonTest, ::testing::ValuesIn(LISTS),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(BoxLostAfterTheUpdateTest, TheEscIsNotSaidToHaveFailedToStart)
{
    // An ESC whose loader takes upd records.
    SEmulatedBoxConfig config;
    config.escInfo = {0x01, 0x02, 0x03, 0x04, ESC_PROTOCOL_UPD1[0], ESC_PROTOCOL_UPD1[1], ESC_PROTOCOL_UPD1[2], 0x00};
    CFlashRig rig(config);
    bool pulled = false;
    rig.m_output.m_observer = [&](const std::string& line) {
        if (!pulled && line.rfind("progress 100", 0) == 0) {
            pulled = true;
            rig.m_box.Unplug();
        }
    };

    EXPECT_EQ(rig.Update(TARGET_ESC, rig.WriteUpd("esc.upd", 20)), FLASH_NOT_STARTED);
    EXPECT_TRUE(pulled);
    EXPECT_TRUE(rig.m_output.Has("notice The programming box was lost, the ESC could not be checked: whether it "
                                 "starts its new firmware is not known."))
        << ::testing::PrintToString(rig.m_output.m_lines);
    EXPECT_FALSE(rig.m_output.HasStartingWith("notice The ESC did not start"));
}

} // namespace
} // namespace quarn::test
