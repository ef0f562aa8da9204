// quarn-flash among several devices of the box's USB identity: --list tells
// each one's bus path, serial number and answer; several boxes without
// --device are refused; --device picks one by bus path or serial number.

#include "ChosenDevice.h"
#include "DeviceList.h"
#include "FlashRig.h"

#include "emulator/EmulatedBus.h"
#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::test {
namespace {

// Box A at 1-1 (serial A1, firmware EE460138) with a silent device of the same
// identity at 1-3 before it; box B at 1-2 (serial B2, firmware EE470239).
class BoxChoiceTest : public ::testing::Test {
protected:
    BoxChoiceTest()
    {
        m_rig.m_box.SetDevices({EmulatedDevice("1-3", "", false), EmulatedDevice("1-1", "A1", true)});
        m_second.SetDevices({EmulatedDevice("1-2", "B2", true)});
        m_rig.m_pUsb = &m_bus;
    }

    std::vector<std::string> Listed()
    {
        std::vector<std::string> lines;
        for (const SListedDevice& device : ListBoxDevices(m_bus, m_rig.m_clock))
            lines.push_back(DescribeDevice(device));
        return lines;
    }

    CFlashRig m_rig;
    CEmulatedBox m_second{m_rig.m_clock, [] {
                              SEmulatedBoxConfig config;
                              config.boxVersion = {0x47, 0x02, 0x27};
                              return config;
                          }()};
    CEmulatedBus m_bus{{&m_rig.m_box, &m_second}};
};

TEST_F(BoxChoiceTest, ListTellsWhereEachDeviceIsAndWhatItAnswered)
{
    EXPECT_EQ(Listed(),
              (std::vector<std::string>{
                  "1-3  no answer: not a programming box, or one that does not start",
                  "1-1  serial A1  box application, firmware version EE460138",
                  "1-2  serial B2  box application, firmware version EE470239",
              }));
    // Without a valid image, box A starts in its bootloader.
    m_rig.m_box.Unplug();
    m_rig.m_box.SetBoxFlash(std::vector<std::uint8_t>(FLASH_IMAGE_SIZE, 0xFF));
    m_rig.m_box.Plug();
    EXPECT_EQ(Listed()[1], "1-1  serial A1  box bootloader");
}

TEST_F(BoxChoiceTest, SeveralBoxesWithoutADeviceAreRefused)
{
    std::string choice;
    std::vector<SListedDevice> devices;
    EXPECT_FALSE(ChooseBox(m_bus, m_rig.m_clock, "", choice, devices));
    EXPECT_EQ(devices.size(), 3u);
    EXPECT_TRUE(ChooseBox(m_bus, m_rig.m_clock, "B2", choice, devices));
    EXPECT_EQ(choice, "B2");

    // One box and a silent device: the box is the one.
    m_second.Unplug();
    EXPECT_TRUE(ChooseBox(m_bus, m_rig.m_clock, "", choice, devices));
    EXPECT_EQ(choice, "1-1");
}

// Boxes of this chip often share a serial number: one that two boxes carry
// names neither, and only the bus path tells them apart.
TEST_F(BoxChoiceTest, ASerialThatTwoBoxesCarryIsRefused)
{
    m_second.SetDevices({EmulatedDevice("1-2", "A1", true)});
    std::string choice;
    std::vector<SListedDevice> devices;
    EXPECT_FALSE(ChooseBox(m_bus, m_rig.m_clock, "A1", choice, devices));
    std::vector<std::string> listed;
    for (const SListedDevice& device : devices)
        listed.push_back(DescribeDevice(device));
    EXPECT_EQ(listed,
              (std::vector<std::string>{"1-1  serial A1  box application, firmware version EE460138",
                                        "1-2  serial A1  box application, firmware version EE470239"}));
    // Their bus paths name one each.
    EXPECT_TRUE(ChooseBox(m_bus, m_rig.m_clock, "1-2", choice, devices));
    EXPECT_EQ(choice, "1-2");

    // The serial on one box and a silent device: the box is the one.
    m_rig.m_box.SetDevices({EmulatedDevice("1-3", "A1", false), EmulatedDevice("1-1", "A1", true)});
    m_second.Unplug();
    EXPECT_TRUE(ChooseBox(m_bus, m_rig.m_clock, "A1", choice, devices));
    EXPECT_EQ(choice, "1-1");
}

// The bus paths of the devices that `chosen` counts now.
std::vector<std::string> Counted(CChosenDevice& chosen)
{
    std::uint32_t count = 0;
    std::vector<std::string> paths;
    if (chosen.GetNumDevices(count) == USB_SUCCESS) {
        for (std::uint32_t index = 0; index < count; ++index)
            paths.push_back(chosen.BusPath(index));
    }
    return paths;
}

using Paths = std::vector<std::string>;

// A bus path names one device: the box at 1-2 is the one asked for, even
// when the box at 1-1 carries "1-2" as its serial number, and it stays the
// one while it is away. An update must never reach the other box because
// its name looked the same.
TEST_F(BoxChoiceTest, ABusPathWinsOverTheSameSerialOnAnotherBox)
{
    m_rig.m_box.SetDevices({EmulatedDevice("1-1", "1-2", true)});
    std::string choice;
    std::vector<SListedDevice> devices;
    ASSERT_TRUE(ChooseBox(m_bus, m_rig.m_clock, "1-2", choice, devices));
    CChosenDevice chosen(m_bus, choice);
    EXPECT_EQ(Counted(chosen), Paths{"1-2"});
    EXPECT_EQ(chosen.SerialNumber(0), "B2");

    m_second.Unplug();
    EXPECT_EQ(Counted(chosen), Paths{});
    m_second.Plug();
    EXPECT_EQ(Counted(chosen), Paths{"1-2"});
}

// A name seen first as a serial number stays one: a device that later turns
// up at a bus path of that name is not the box asked for.
TEST_F(BoxChoiceTest, ASerialStaysASerialWhenADeviceTurnsUpAtThatPath)
{
    m_second.Unplug();
    m_rig.m_box.SetDevices({EmulatedDevice("1-1", "1-2", true)});
    CChosenDevice chosen(m_bus, std::string("1-2"));
    EXPECT_EQ(Counted(chosen), Paths{"1-1"});
    m_second.Plug();
    EXPECT_EQ(Counted(chosen), Paths{"1-1"});
}

struct SDeviceChoice {
    const char* name;
    const char* device;
    const char* version;
};

void PrintTo(const SDeviceChoice& row, std::ostream* out) { *out << row.name; }

class DeviceOptionTest : public BoxChoiceTest, public ::testing::WithParamInterface<SDeviceChoice> { };

TEST_P(DeviceOptionTest, PicksTheBoxByBusPathOrSerial)
{
    CChosenDevice chosen(m_bus, std::string(GetParam().device));
    m_rig.m_pUsb = &chosen;
    EXPECT_EQ(m_rig.Info(10000), 0);
    EXPECT_TRUE(m_rig.m_output.Has(std::string("version box ") + GetParam().version));
}

const SDeviceChoice CHOICES[] = {
    {"FirstByPath", "1-1", "EE460138"},
    {"FirstBySerial", "A1", "EE460138"},
    {"SecondByPath", "1-2", "EE470239"},
    {"SecondBySerial", "B2", "EE470239"},
};

INSTANTIATE_TEST_SUITE_P(Choices, DeviceOptionTest, ::testing::ValuesIn(CHOICES),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(BoxChoiceTest, ABoxUpdateOnTheChosenBoxLeavesTheOtherAlone)
{
    CChosenDevice chosen(m_bus, std::string("1-2"));
    m_rig.m_pUsb = &chosen;
    const std::uint32_t address = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET;
    const std::string hex
        = m_rig.m_folder.WriteFile("box.hex", HexDataRecords(address, DEVICE_CODE, 16) + HEX_END_LINE);
    EXPECT_EQ(m_rig.Update(TARGET_BOX, hex), 0);
    EXPECT_FALSE(m_second.WrittenPages().empty());
    EXPECT_TRUE(m_rig.m_box.WrittenPages().empty());
    EXPECT_FALSE(m_rig.m_box.InBootloader());
}

} // namespace
} // namespace quarn::test
