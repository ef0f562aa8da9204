#pragma once
// Campaign runs over the real USB path: the session talks to CLibUsbXpress,
// libusb to the kernel interface, and the harness there to the run's box, all
// on the real clock. After the run, a box that was pulled out is plugged in
// again and the monitor must find it.

#include "UsbfsBox.h"

#include "CampaignRun.h"
#include "link/libusb/LibUsbXpress.h"

#include <memory>
#include <string>

namespace quarn::test {

class CUsbfsConnection final : public campaign::CRunConnection {
public:
    CUsbfsConnection(CEmulatedBox& box, CClock& clock, bool& foundAgain);
    ~CUsbfsConnection() override;

    bool Active() const { return m_harness.Active(); }
    const std::string& Problem() const { return m_harness.Problem(); }
    CUsbXpress& Usb() override { return *m_pUsb; }
    void AfterRun(CSession& session) override;

private:
    CEmulatedBox& m_box;
    CUsbfsBox m_harness;
    std::unique_ptr<CLibUsbXpress> m_pUsb; // made after the device, gone before it
    bool& m_bFoundAgain;
};

class CUsbfsBench final : public campaign::CRunBench {
public:
    CClock& Clock() override { return m_clock; }
    std::unique_ptr<campaign::CRunConnection> Connect(CEmulatedBox& box) override;

    // Whether the harness worked in the latest run, and why not.
    bool Active() const { return m_bActive; }
    const std::string& Problem() const { return m_problem; }
    // The latest run left its box unplugged, the monitor let go of it, and
    // found it again once it was plugged in.
    bool FoundAgain() const { return m_bFoundAgain; }

private:
    CRealClock m_clock;
    bool m_bActive = false;
    std::string m_problem;
    bool m_bFoundAgain = false;
};

} // namespace quarn::test
