#include "UsbfsBench.h"

#include "monitor/Session.h"

namespace quarn::test {

namespace {
// The box is opened at the first cycle after it is back on the bus; udev
// may tell libusb a cycle late.
constexpr int REPLUG_CYCLES = 5;
} // namespace

CUsbfsConnection::CUsbfsConnection(CEmulatedBox& box, CClock& clock, bool& foundAgain)
    : m_box(box)
    , m_harness(box, clock)
    , m_bFoundAgain(foundAgain)
{
    m_pUsb = std::make_unique<CLibUsbXpress>();
}

CUsbfsConnection::~CUsbfsConnection()
{
    m_harness.StopBusChanges();
    m_pUsb.reset();
}

void CUsbfsConnection::AfterRun(CSession& session)
{
    m_bFoundAgain = false;
    // The monitor must have let go of the vanished box by itself.
    if (m_box.IsPresent() || session.LinkState() != LINK_NONE)
        return;
    m_harness.Plug();
    for (int cycle = 0; cycle < REPLUG_CYCLES && !m_bFoundAgain; ++cycle) {
        session.WorkerCycle();
        m_bFoundAgain = session.LinkState() != LINK_NONE;
    }
}

std::unique_ptr<campaign::CRunConnection> CUsbfsBench::Connect(CEmulatedBox& box)
{
    auto connection = std::make_unique<CUsbfsConnection>(box, m_clock, m_bFoundAgain);
    m_bActive = connection->Active();
    m_problem = connection->Problem();
    return connection;
}

} // namespace quarn::test
