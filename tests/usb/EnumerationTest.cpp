// Counting boxes among the devices on the bus, their ID texts, and which bus
// device an index opens.

#include "UsbBackendFixture.h"

#include <cstring>
#include <string>

namespace quarn {
namespace {

// Two of these differ from the box's 10C4:EA61 in one half only, product EA60 or vendor 10C5, so a
// match on vendor or product alone would count them as boxes.
constexpr SUsbId HUB = {0x1D6B, 0x0002};
constexpr SUsbId SAME_VENDOR_OTHER_CHIP = {0x10C4, 0xEA60};
constexpr SUsbId SAME_PRODUCT_OTHER_VENDOR = {0x10C5, 0xEA61};
constexpr SUsbId MOUSE = {0x046D, 0xC52B};

using EnumerationTest = CUsbBackendTest;

// In the BoxesAmongOthers case, {2, 4} means that index 0 must open bus device 2 and index 1 bus
// device 4.
struct SBusCase {
    const char* name;
    std::vector<SUsbId> devices;
    std::vector<std::size_t> boxes; // bus device behind each counted index
};

class BusEnumerationTest : public CUsbBackendTest, public ::testing::WithParamInterface<SBusCase> {};

TEST_P(BusEnumerationTest, CountsOnlyBoxesAndIndexesThemInBusOrder)
{
    for (const SUsbId& id : GetParam().devices)
        m_bus.AddDevice(id);

    // Starts at a value no case expects, so the Empty case passes only if the call itself writes
    // the zero.
    std::uint32_t count = 99;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    ASSERT_EQ(GetParam().boxes.size(), count);

    for (std::uint32_t index = 0; index < count; ++index) {
        char vendor[USB_STRING_BUFFER];
        char product[USB_STRING_BUFFER];
        // With no zero byte left in the buffers, the string comparisons below hold only if the
        // call ends its text itself.
        std::memset(vendor, 'x', sizeof vendor);
        std::memset(product, 'x', sizeof product);
        ASSERT_EQ(USB_SUCCESS, m_usb.GetProductString(index, vendor, USB_RETURN_VID));
        ASSERT_EQ(USB_SUCCESS, m_usb.GetProductString(index, product, USB_RETURN_PID));
        EXPECT_STREQ("10C4", vendor);
        EXPECT_STREQ("EA61", product);

        UsbHandle handle = INVALID_HANDLE;
        // Emptied before each open, so the front entry belongs to this index; it names the device
        // by its place on the bus, not by its index.
        m_bus.ClearLog();
        ASSERT_EQ(USB_SUCCESS, m_usb.Open(index, handle));
        ASSERT_FALSE(m_bus.Log().empty());
        EXPECT_EQ("open " + std::to_string(GetParam().boxes[index]), m_bus.Log().front());
        m_usb.Close(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, BusEnumerationTest,
    ::testing::Values(
        SBusCase{"Empty", {}, {}},
        SBusCase{"OnlyOtherDevices", {HUB, SAME_VENDOR_OTHER_CHIP, SAME_PRODUCT_OTHER_VENDOR, MOUSE}, {}},
        SBusCase{"OneBox", {BOX_USB_ID}, {0}},
        SBusCase{"BoxesAmongOthers", {HUB, SAME_VENDOR_OTHER_CHIP, BOX_USB_ID, MOUSE, BOX_USB_ID}, {2, 4}}),
    [](const ::testing::TestParamInfo<SBusCase>& info) { return std::string(info.param.name); });

TEST_F(EnumerationTest, ProductStringRefusesOtherKindsAndIndicesBeyondTheCount)
{
    m_bus.AddDevice(BOX_USB_ID);
    std::uint32_t count = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    ASSERT_EQ(1u, count);

    char buffer[USB_STRING_BUFFER] = {};
    // Index 0 is valid after the count of 1, so only the kind can be the reason for a refusal
    // here.
    for (std::uint32_t kind : {0u, 1u, 2u, 5u})
        EXPECT_NE(USB_SUCCESS, m_usb.GetProductString(0, buffer, kind)) << "kind " << kind;
    // Index 1 is the first one past a count of 1.
    EXPECT_NE(USB_SUCCESS, m_usb.GetProductString(1, buffer, USB_RETURN_VID));
    UsbHandle handle = INVALID_HANDLE;
    EXPECT_NE(USB_SUCCESS, m_usb.Open(1, handle));
    EXPECT_EQ(INVALID_HANDLE, handle);
}

TEST_F(EnumerationTest, FailedEnumerationCountsNothingAndForgetsTheEarlierCount)
{
    m_bus.AddDevice(BOX_USB_ID);
    std::uint32_t count = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    ASSERT_EQ(1u, count);

    m_bus.FailStep("list");
    // Neither the earlier count 1 nor the expected 0, so the failing call has to write the zero
    // itself.
    count = 7;
    EXPECT_NE(USB_SUCCESS, m_usb.GetNumDevices(count));
    EXPECT_EQ(0u, count);
    char buffer[USB_STRING_BUFFER] = {};
    // Index 0 was valid after the first count; its refusal shows that a failed enumeration keeps
    // no older list to serve from.
    EXPECT_NE(USB_SUCCESS, m_usb.GetProductString(0, buffer, USB_RETURN_VID));
    UsbHandle handle = INVALID_HANDLE;
    EXPECT_NE(USB_SUCCESS, m_usb.Open(0, handle));
}

TEST_F(EnumerationTest, UnpluggedBoxLeavesTheNextCount)
{
    const std::size_t first = m_bus.AddDevice(BOX_USB_ID);
    m_bus.AddDevice(BOX_USB_ID);
    std::uint32_t count = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    ASSERT_EQ(2u, count);

    m_bus.Unplug(first);
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    EXPECT_EQ(1u, count);
    m_bus.ClearLog();
    UsbHandle handle = INVALID_HANDLE;
    ASSERT_EQ(USB_SUCCESS, m_usb.Open(0, handle));
    // Index 0 now leads to the second box, which keeps its bus number 1 after device 0 is
    // unplugged.
    EXPECT_EQ("open 1", m_bus.Log().front());
    m_usb.Close(handle);
}

} // namespace
} // namespace quarn
