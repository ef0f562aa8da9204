// Windows: what libusb's refusal of an open or a claim means for the user.
// libusb reaches a device only through WinUSB, which gives it to one
// program at a time.

#include "RefusingTransport.h"

#include <libusb.h>

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

struct SOpenResultCase {
    const char* name;
    SRefusals refusals;
    EOpenRefusal reason;
};

const SOpenResultCase CASES[] = {
    {"OpenWithAnotherDriver", {.openCode = LIBUSB_ERROR_NOT_SUPPORTED}, EOpenRefusal::NoDriver},
    {"OpenWithoutDriver", {.openCode = LIBUSB_ERROR_NOT_FOUND}, EOpenRefusal::NoDriver},
    {"ClaimWithoutDriver", {.claimCode = LIBUSB_ERROR_NOT_FOUND}, EOpenRefusal::NoDriver},
    {"OpenOfADeviceAnotherProgramHas", {.openCode = LIBUSB_ERROR_ACCESS}, EOpenRefusal::InUse},
    {"OpenOfADeviceThatLeft", {.openCode = LIBUSB_ERROR_NO_DEVICE}, EOpenRefusal::Gone},
};

void PrintTo(const SOpenResultCase& row, std::ostream* out) { *out << row.name; }

class OpenResultTest : public ::testing::TestWithParam<SOpenResultCase> { };

TEST_P(OpenResultTest, NamesTheReason)
{
    const SOpenResultCase& row = GetParam();
    SRefusals refusals = row.refusals;
    CLibUsbXpress usb(std::make_unique<CRefusingTransport>(refusals));
    EXPECT_EQ(USB_ERROR, CountAndOpen(usb));
    const SOpenRefusal refusal = usb.OpenRefusal();
    EXPECT_EQ("1-1", refusal.busPath);
    EXPECT_EQ(row.reason, refusal.reason);
}

INSTANTIATE_TEST_SUITE_P(Windows, OpenResultTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SOpenResultCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace quarn::test
