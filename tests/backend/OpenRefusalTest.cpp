// A box that is on the bus but cannot be opened is told with its bus path
// and the reason, for as long as it stays there and does not open.

#include "RefusingTransport.h"

#include <libusb.h>

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

class OpenRefusalTest : public ::testing::Test {
protected:
    SRefusals m_refusals;
    CLibUsbXpress m_usb{std::make_unique<CRefusingTransport>(m_refusals)};
};

TEST_F(OpenRefusalTest, StaysToldWhileTheBoxStaysAndDoesNotOpen)
{
    m_refusals.claimCode = LIBUSB_ERROR_BUSY;
    EXPECT_EQ(USB_ERROR, CountAndOpen(m_usb));
    EXPECT_EQ("1-1", m_usb.OpenRefusal().busPath);
    EXPECT_EQ(EOpenRefusal::InUse, m_usb.OpenRefusal().reason);

    // The next count alone, before any open: the box is still there and
    // still held.
    std::uint32_t count = 0;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    EXPECT_EQ(EOpenRefusal::InUse, m_usb.OpenRefusal().reason);

    m_refusals.claimCode = LIBUSB_SUCCESS;
    EXPECT_EQ(USB_SUCCESS, CountAndOpen(m_usb));
    EXPECT_EQ(EOpenRefusal::None, m_usb.OpenRefusal().reason);
}

TEST_F(OpenRefusalTest, GoesWithTheBoxThatLeavesTheBus)
{
    m_refusals.openCode = LIBUSB_ERROR_NO_DEVICE;
    EXPECT_EQ(USB_ERROR, CountAndOpen(m_usb));
    EXPECT_EQ(EOpenRefusal::Gone, m_usb.OpenRefusal().reason);

    m_refusals.plugged = false;
    std::uint32_t count = 1;
    ASSERT_EQ(USB_SUCCESS, m_usb.GetNumDevices(count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(EOpenRefusal::None, m_usb.OpenRefusal().reason);
    EXPECT_EQ("", m_usb.OpenRefusal().busPath);
}

TEST_F(OpenRefusalTest, AnOtherErrorIsAFailureNotAnAbsence)
{
    m_refusals.openCode = LIBUSB_ERROR_IO;
    EXPECT_EQ(USB_ERROR, CountAndOpen(m_usb));
    EXPECT_EQ(EOpenRefusal::Failed, m_usb.OpenRefusal().reason);
}

} // namespace
} // namespace quarn::test
