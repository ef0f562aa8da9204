#include "KernelWakeTransport.h"

#include "link/libusb/BoxConnection.h"
#include "link/libusb/LibUsbXpress.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quarn::bench {

namespace {

constexpr SBulkEndpoints BOX_ENDPOINTS = {0x01, 0x81, 64};

class CKernelWakeDevice final : public CUsbDevice {
public:
    CKernelWakeDevice(CEmulatedBox& box, CClock& clock)
        : m_box(box)
        , m_clock(clock)
    {
    }
    ~CKernelWakeDevice() override
    {
        if (m_hBox != INVALID_HANDLE)
            m_box.Close(m_hBox);
    }

    EUsbResult ClaimInterface(std::uint8_t) override { return EUsbResult::Ok; }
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

    EUsbResult BulkOut(std::uint8_t, const std::uint8_t* bytes, std::uint32_t count, bool, std::uint32_t,
                       std::uint32_t& sent) override
    {
        return m_box.Write(m_hBox, bytes, count, sent) == USB_SUCCESS ? EUsbResult::Ok : EUsbResult::Gone;
    }

    EUsbResult StartIn(std::uint8_t, std::uint32_t capacity, CInSink& sink) override
    {
        m_pSink = &sink;
        m_buffer.assign(capacity, 0);
        return EUsbResult::Ok;
    }

    void StopIn() override { m_pSink = nullptr; }

    void HandleEvents(std::uint32_t timeoutMicros) override
    {
        if (!m_pSink || Complete())
            return;
        std::uint64_t sleep = timeoutMicros;
        std::uint64_t due = 0;
        if (m_box.NextReplyDue(due)) {
            const std::uint64_t now = m_clock.NowMicros();
            sleep = std::min<std::uint64_t>(sleep, due > now ? due - now : 0);
        }
        if (sleep > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(sleep));
        Complete();
    }

private:
    // Completes the IN transfer with what the box has sent by now.
    bool Complete()
    {
        std::uint32_t queued = 0;
        std::uint32_t queueStatus = 0;
        if (m_box.CheckRxQueue(m_hBox, queued, queueStatus) != USB_SUCCESS) {
            m_pSink->OnIn(nullptr, 0, EUsbResult::Gone);
            m_pSink = nullptr;
            return true;
        }
        if (queued == 0)
            return false;
        std::uint32_t read = 0;
        m_box.Read(m_hBox, m_buffer.data(), std::min<std::uint32_t>(queued, std::uint32_t(m_buffer.size())), read);
        m_pSink->OnIn(m_buffer.data(), read, EUsbResult::Ok);
        return true;
    }

    CEmulatedBox& m_box;
    CClock& m_clock;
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
        devices.push_back({BOX_USB_VENDOR, BOX_USB_PRODUCT});
    return true;
}

std::unique_ptr<CUsbDevice> CKernelWakeTransport::OpenDevice(std::size_t index)
{
    if (index != 0)
        return nullptr;
    return std::make_unique<CKernelWakeDevice>(m_box, m_clock);
}

} // namespace quarn::bench
