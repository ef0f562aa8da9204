#include "KernelWakeTransport.h"

#include "ReplyTimeline.h"

#include "link/libusb/BoxConnection.h"
#include "link/libusb/LibUsbXpress.h"

#include <algorithm>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quarn::bench {

namespace {

constexpr SBulkEndpoints BOX_ENDPOINTS = {0x01, 0x81, 64};

// The kernel's side of one open box. The box's pending reply arms a timer
// for the instant it is due; the timer's descriptor becoming readable is the
// URB's completion, and HandleEvents blocks in poll() on it as libusb blocks
// on the device's descriptor, so the one wake-up is the waiting thread's.
class CKernelWakeDevice final : public CUsbDevice {
public:
    CKernelWakeDevice(CEmulatedBox& box, CClock& clock, CReplyTimeline* timeline)
        : m_box(box)
        , m_pTimeline(timeline)
        , m_nClockOriginNanos(ClockOriginNanos(clock))
        , m_nTimer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
    {
    }
    ~CKernelWakeDevice() override
    {
        if (m_hBox != INVALID_HANDLE)
            m_box.Close(m_hBox);
        if (m_nTimer >= 0)
            close(m_nTimer);
    }
    CKernelWakeDevice(const CKernelWakeDevice&) = delete;
    CKernelWakeDevice& operator=(const CKernelWakeDevice&) = delete;

    EUsbResult ClaimInterface(std::uint8_t) override { return m_nTimer >= 0 ? EUsbResult::Ok : EUsbResult::Failed; }
    EUsbResult ReleaseInterface(std::uint8_t) override { return EUsbResult::Ok; }
    EUsbResult FindBulkEndpoints(std::uint8_t, SBulkEndpoints& endpoints) override
    {
        endpoints = BOX_ENDPOINTS;
        return EUsbResult::Ok;
    }
    EUsbResult ClearHalt(std::uint8_t) override { return EUsbResult::Ok; }

    // The chip's link requests open and close the emulated box's link.
    EUsbResult ControlOut(std::uint8_t, std::uint8_t, std::uint16_t value, std::uint16_t, std::uint32_t) override
    {
        if (value == BOX_LINK_OPEN && m_hBox == INVALID_HANDLE) {
            std::uint32_t count = 0;
            if (m_box.GetNumDevices(count) != USB_SUCCESS || count == 0 || m_box.Open(0, m_hBox) != USB_SUCCESS)
                return EUsbResult::Failed;
        } else if (value == BOX_LINK_CLOSE && m_hBox != INVALID_HANDLE) {
            m_box.Close(m_hBox);
            m_hBox = INVALID_HANDLE;
        }
        return EUsbResult::Ok;
    }

    // The box queues its answer with the time it is due.
    EUsbResult BulkOut(std::uint8_t, const std::uint8_t* bytes, std::uint32_t count, bool, std::uint32_t,
                       std::uint32_t& sent) override
    {
        const bool written = m_box.Write(m_hBox, bytes, count, sent) == USB_SUCCESS;
        ArmForNextReply();
        return written ? EUsbResult::Ok : EUsbResult::Gone;
    }

    EUsbResult StartIn(std::uint8_t, std::uint32_t capacity, CInSink& sink) override
    {
        m_pSink = &sink;
        m_buffer.assign(capacity, 0);
        ArmForNextReply();
        return EUsbResult::Ok;
    }

    void StopIn() override
    {
        m_pSink = nullptr;
        ArmForNextReply();
    }

    void HandleEvents(std::uint32_t timeoutMicros) override
    {
        if (m_pTimeline)
            m_pTimeline->OnEventsHandled();
        // libusb hands poll() its timeout in whole milliseconds, rounded up.
        pollfd completion{m_nTimer, POLLIN, 0};
        if (poll(&completion, 1, int((std::uint64_t(timeoutMicros) + 999) / 1000)) <= 0)
            return;
        const std::uint64_t woke = MonotonicNanos();
        std::uint64_t expirations = 0;
        if (read(m_nTimer, &expirations, sizeof expirations) != sizeof expirations)
            return;
        m_bArmed = false;
        if (m_pSink)
            Complete(woke);
    }

private:
    // The timer goes off when the oldest reply byte not yet taken is due; it
    // stays off while none waits or no transfer is submitted. A timer that
    // went off is off already, so a completion with nothing more to come
    // costs no further call.
    void ArmForNextReply()
    {
        std::uint64_t due = 0;
        const bool pending = m_pSink && m_box.NextReplyDue(due);
        if (!pending && !m_bArmed)
            return;
        itimerspec when{};
        if (pending) {
            const std::uint64_t nanos = m_nClockOriginNanos + due * 1000;
            when.it_value.tv_sec = time_t(nanos / 1'000'000'000);
            when.it_value.tv_nsec = long(nanos % 1'000'000'000);
        }
        timerfd_settime(m_nTimer, TFD_TIMER_ABSTIME, &when, nullptr);
        m_bArmed = pending;
    }

    // Completes the IN transfer with what the box has sent by now; `woke` is
    // when the waiting thread came back from poll().
    void Complete(std::uint64_t wokeNanos)
    {
        std::uint32_t queued = 0;
        std::uint32_t queueStatus = 0;
        if (m_box.CheckRxQueue(m_hBox, queued, queueStatus) != USB_SUCCESS) {
            CInSink* sink = m_pSink;
            m_pSink = nullptr;
            ArmForNextReply();
            sink->OnIn(nullptr, 0, EUsbResult::Gone);
            return;
        }
        std::uint64_t due = 0;
        m_box.NextReplyDue(due);
        std::uint32_t read = 0;
        m_box.Read(m_hBox, m_buffer.data(), std::min<std::uint32_t>(queued, std::uint32_t(m_buffer.size())), read);
        ArmForNextReply();
        if (read == 0)
            return;
        if (m_pTimeline)
            m_pTimeline->OnInCompleted(m_nClockOriginNanos + due * 1000, wokeNanos, MonotonicNanos());
        m_pSink->OnIn(m_buffer.data(), read, EUsbResult::Ok);
    }

    CEmulatedBox& m_box;
    CReplyTimeline* m_pTimeline;
    std::uint64_t m_nClockOriginNanos;
    int m_nTimer;
    bool m_bArmed = false;
    UsbHandle m_hBox = INVALID_HANDLE;
    CInSink* m_pSink = nullptr;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace

bool CKernelWakeTransport::ListDevices(std::vector<SUsbId>& devices)
{
    std::uint32_t count = 0;
    devices.clear();
    if (m_box.GetNumDevices(count) != USB_SUCCESS)
        return false;
    if (count > 0)
        devices.push_back({BOX_USB_VENDOR, BOX_USB_PRODUCT, "1-1", {}});
    return true;
}

std::unique_ptr<CUsbDevice> CKernelWakeTransport::OpenDevice(std::size_t index, EUsbResult& failure)
{
    failure = index == 0 ? EUsbResult::Ok : EUsbResult::Failed;
    if (index != 0)
        return nullptr;
    return std::make_unique<CKernelWakeDevice>(m_box, m_clock, m_pTimeline);
}

} // namespace quarn::bench
