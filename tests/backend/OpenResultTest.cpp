// The backend names libusb's refusal of an open or a claim by its reason,
// with the bus path of the device that refused.

#include "OpenResultCases.h"

#include <gtest/gtest.h>

namespace quarn::test {

void PrintTo(const SOpenResultCase& row, std::ostream* out) { *out << row.name; }

namespace {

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

INSTANTIATE_TEST_SUITE_P(ThisSystem, OpenResultTest, ::testing::ValuesIn(OpenResultCases()),
                         [](const ::testing::TestParamInfo<SOpenResultCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace quarn::test
