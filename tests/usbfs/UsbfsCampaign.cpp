// usbfs-campaign: the fault campaign over the real USB path. Every run's
// session talks to CLibUsbXpress, libusb to the kernel interface, and the
// harness there to the run's emulated box, on the real clock. The faults that
// the box injects into its queue query and its read do not apply: the
// program's query and read are the backend's own, and the harness would take
// those faults instead. Exits 77 (skipped) where umockdev cannot work.

#include "UsbfsBench.h"

#include "CampaignMain.h"

#include <iostream>

using namespace quarn;
using namespace quarn::campaign;

int main(int argc, char** argv)
{
    {
        CRealClock clock;
        CEmulatedBox box(clock);
        test::CUsbfsBox probe(box, clock);
        if (!probe.Active()) {
            std::cout << "usbfs-campaign skipped: " << probe.Problem() << '\n';
            return 77;
        }
    }
    // quarn-flash's short waits are a matter of the session, not of the USB
    // path: the campaign on the virtual clock runs them.
    auto fits = [](EFaultKind kind) {
        return kind != EFaultKind::QueryError && kind != EFaultKind::ShortRead && kind != EFaultKind::WaitRunsOut;
    };
    const SCampaignSetup setup = {"usbfs-campaign", 300, [] { return std::make_unique<test::CUsbfsBench>(); }, fits};
    return RunCampaign(argc, argv, setup);
}
