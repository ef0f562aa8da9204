/*
 * Carries the transport's calls to libusb: it lists the bus, opens a device from that list and
 * moves bytes over a claimed interface. ListDevices keeps libusb's list as a snapshot, and
 * OpenDevice takes an index into the latest one, so listing comes first. An opened device can run
 * one standing IN transfer, which its completion callback hands to a sink and submits again.
 * Nothing here starts a thread: completions run inside calls that handle events, such as
 * HandleEvents or the waits in BulkOut and StopIn.
 */
#include "link/libusb/LibUsbTransport.h"
#include "link/libusb/OpenResult.h"

#include <libusb.h>

#include <sys/time.h>

#include <fstream>
#include <string>
#include <vector>

namespace quarn {

namespace {

// A control transfer returns a byte count on success, so codes from 0 up are Ok. Negative codes
// without a case of their own end as Failed.
EUsbResult ResultOf(int code)
{
    if (code >= 0)
        return EUsbResult::Ok;
    switch (code) {
    case LIBUSB_ERROR_TIMEOUT:
        return EUsbResult::Timeout;
    case LIBUSB_ERROR_NO_DEVICE:
        return EUsbResult::Gone;
    case LIBUSB_ERROR_BUSY:
        return EUsbResult::Busy;
    default:
        return EUsbResult::Failed;
    }
}

// Cancelled, stalled and overflowed transfers all end as Failed here. OnInDone therefore sorts out
// a cancel requested by StopIn before it asks this function.
EUsbResult ResultOf(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return EUsbResult::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return EUsbResult::Timeout;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return EUsbResult::Gone;
    default:
        return EUsbResult::Failed;
    }
}

std::string BusPath(libusb_device* device)
{
    std::string path = std::to_string(libusb_get_bus_number(device));
    // USB allows at most seven ports in a chain, so eight entries are enough. Bus 1 with ports 1
    // and 4 gives 1-1.4; a root hub has no ports, and a negative depth is an error, so both leave
    // just the bus number.
    std::uint8_t ports[8] = {};
    const int depth = libusb_get_port_numbers(device, ports, int(sizeof ports));
    for (int i = 0; i < depth; ++i) {
        path += i == 0 ? '-' : '.';
        path += std::to_string(ports[i]);
    }
    return path;
}

// libusb reads a serial number only from an opened device, which another
// program may hold; the kernel keeps it in sysfs beside the bus path.
std::string SysfsSerial(const std::string& busPath)
{
    // When the file is missing or unreadable, the read fails and the serial number stays empty,
    // which callers take as not known.
    std::ifstream file("/sys/bus/usb/devices/" + busPath + "/serial");
    std::string serial;
    std::getline(file, serial);
    return serial;
}

// Sets the flag BulkOut waits on. libusb looks at the same flag, so its event call returns once
// the transfer is done.
void LIBUSB_CALL MarkCompleted(libusb_transfer* transfer) { *static_cast<int*>(transfer->user_data) = 1; }

class CLibUsbDevice final : public CUsbDevice {
public:
    CLibUsbDevice(libusb_context* context, libusb_device_handle* handle)
        : m_pContext(context)
        , m_pHandle(handle)
    {
    }
    ~CLibUsbDevice() override
    {
        // The IN transfer was submitted on this handle, so it has to end before the handle is
        // closed. After an earlier StopIn this does nothing.
        StopIn();
        libusb_close(m_pHandle);
    }
    CLibUsbDevice(const CLibUsbDevice&) = delete;
    CLibUsbDevice& operator=(const CLibUsbDevice&) = delete;

    EUsbResult ClaimInterface(std::uint8_t number) override
    {
        // The serial driver binds to the box's identity; with auto-detach
        // libusb unbinds it here and binds it again on release.
        libusb_set_auto_detach_kernel_driver(m_pHandle, 1);
        return OpenResultOf(libusb_claim_interface(m_pHandle, number));
    }

    EUsbResult ReleaseInterface(std::uint8_t number) override
    {
        return ResultOf(libusb_release_interface(m_pHandle, number));
    }

    EUsbResult FindBulkEndpoints(std::uint8_t number, SBulkEndpoints& endpoints) override
    {
        libusb_config_descriptor* config = nullptr;
        // libusb allocates the descriptor. Once it has been obtained, the search has no early
        // return, so the free below is always reached.
        const int code = libusb_get_active_config_descriptor(libusb_get_device(m_pHandle), &config);
        if (code != LIBUSB_SUCCESS)
            return ResultOf(code);
        bool foundOut = false;
        bool foundIn = false;
        if (number < config->bNumInterfaces && config->interface[number].num_altsetting > 0) {
            const libusb_interface_descriptor& setting = config->interface[number].altsetting[0];
            for (int i = 0; i < setting.bNumEndpoints; ++i) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
                // The first bulk endpoint in each direction wins; endpoints of other transfer
                // types are passed over.
                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                // The top bit of the address is the direction: 0x81 is endpoint 1 IN, 0x01 is
                // endpoint 1 OUT.
                if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                    if (!foundIn)
                        endpoints.in = endpoint.bEndpointAddress;
                    foundIn = true;
                } else if (!foundOut) {
                    endpoints.out = endpoint.bEndpointAddress;
                    // The low 11 bits hold the packet size and the bits above them other
                    // information, so 0x0040 gives 64.
                    endpoints.outPacketSize = std::uint16_t(endpoint.wMaxPacketSize & 0x7FF);
                    foundOut = true;
                }
            }
        }
        libusb_free_config_descriptor(config);
        return foundOut && foundIn ? EUsbResult::Ok : EUsbResult::Failed;
    }

    EUsbResult ClearHalt(std::uint8_t endpoint) override { return ResultOf(libusb_clear_halt(m_pHandle, endpoint)); }

    EUsbResult ControlOut(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::uint32_t timeoutMs) override
    {
        return ResultOf(libusb_control_transfer(m_pHandle, requestType, request, value, index, nullptr, 0, timeoutMs));
    }

    // The synchronous calls of libusb cannot ask for the closing zero-length
    // packet, so this one transfer is submitted and awaited by hand.
    EUsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* bytes, std::uint32_t count, bool zeroPacket,
                       std::uint32_t timeoutMs, std::uint32_t& sent) override
    {
        sent = 0;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return EUsbResult::Failed;
        int completed = 0;
        // libusb reads straight from the caller's buffer and writes no copy of it, so the bytes
        // have to stay in place until the transfer completes.
        libusb_fill_bulk_transfer(transfer, m_pHandle, endpoint, const_cast<std::uint8_t*>(bytes), int(count),
                                  MarkCompleted, &completed, timeoutMs);
        if (zeroPacket)
            transfer->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
        const int submitted = libusb_submit_transfer(transfer);
        // A refused submission never reaches the callback, so waiting for it would not end. The
        // transfer is freed at once and sent stays 0.
        if (submitted != LIBUSB_SUCCESS) {
            libusb_free_transfer(transfer);
            return ResultOf(submitted);
        }
        EUsbResult result = EUsbResult::Ok;
        while (!completed) {
            // These passes also serve the standing IN transfer, so a reply can reach the sink
            // while the write is still waiting. An interrupted call is no failure; the loop simply
            // goes round again.
            const int code = libusb_handle_events_completed(m_pContext, &completed);
            if (code < 0 && code != LIBUSB_ERROR_INTERRUPTED) {
                // The event loop itself failed: take the transfer back before
                // its memory goes.
                libusb_cancel_transfer(transfer);
                while (!completed) {
                    if (libusb_handle_events_completed(m_pContext, &completed) < 0)
                        break;
                }
                result = EUsbResult::Failed;
                break;
            }
        }
        // Read before the transfer is freed, and on failure too: a transfer that timed out may
        // have sent part of its bytes.
        sent = std::uint32_t(transfer->actual_length);
        if (result == EUsbResult::Ok)
            result = ResultOf(transfer->status);
        libusb_free_transfer(transfer);
        return result;
    }

    EUsbResult StartIn(std::uint8_t endpoint, std::uint32_t capacity, CInSink& sink) override
    {
        // A transfer that ended with an error still occupies m_pIn, so a new start needs StopIn
        // first.
        if (m_pIn)
            return EUsbResult::Failed;
        m_pIn = libusb_alloc_transfer(0);
        if (!m_pIn)
            return EUsbResult::Failed;
        m_inBuffer.assign(capacity, 0);
        // The sink and the flags are set before submission because the callback uses them. The
        // sink has to outlive the transfer, and m_inBuffer must not be resized while libusb may
        // write into it.
        m_pSink = &sink;
        m_bStopping = false;
        m_nInEnded = 0;
        // No timeout: the transfer waits for the box as long as it is open.
        libusb_fill_bulk_transfer(m_pIn, m_pHandle, endpoint, m_inBuffer.data(), int(capacity), InDone, this, 0);
        const int code = libusb_submit_transfer(m_pIn);
        // Clearing m_pIn leaves StopIn nothing to wait for and lets a later StartIn try again.
        if (code != LIBUSB_SUCCESS) {
            libusb_free_transfer(m_pIn);
            m_pIn = nullptr;
            return ResultOf(code);
        }
        return EUsbResult::Ok;
    }

    void StopIn() override
    {
        if (!m_pIn)
            return;
        // Set before the cancel, so that OnInDone neither resubmits a transfer that completed in
        // the meantime nor reports the requested cancel as a failure.
        m_bStopping = true;
        if (!m_nInEnded)
            libusb_cancel_transfer(m_pIn);
        // Cancelling only asks. The transfer is over when its callback has run, and that happens
        // only while events are handled, hence the loop.
        while (!m_nInEnded) {
            const int code = libusb_handle_events_completed(m_pContext, &m_nInEnded);
            if (code < 0 && code != LIBUSB_ERROR_INTERRUPTED)
                break;
        }
        // A transfer that libusb still holds is left to it rather than freed.
        if (m_nInEnded)
            libusb_free_transfer(m_pIn);
        m_pIn = nullptr;
    }

    void HandleEvents(std::uint32_t timeoutMicros) override
    {
        // The time is split into whole seconds and the rest: 2500000 becomes 2 seconds and 500000
        // microseconds. 0 handles what is pending without blocking.
        timeval timeout{};
        // The field types differ between systems (long on Windows).
        timeout.tv_sec = decltype(timeout.tv_sec)(timeoutMicros / 1000000);
        timeout.tv_usec = decltype(timeout.tv_usec)(timeoutMicros % 1000000);
        // Returns after one pass, by an event or by the timeout. The result is dropped; callers
        // judge by what reached their sink.
        libusb_handle_events_timeout_completed(m_pContext, &timeout, nullptr);
    }

private:
    // libusb takes a plain function, so the device travels in user_data, where StartIn put it.
    static void LIBUSB_CALL InDone(libusb_transfer* transfer)
    {
        static_cast<CLibUsbDevice*>(transfer->user_data)->OnInDone();
    }

    // Runs inside the event handling of the thread that waits.
    void OnInDone()
    {
        const std::size_t length = std::size_t(m_pIn->actual_length);
        const libusb_transfer_status status = m_pIn->status;
        if (status == LIBUSB_TRANSFER_COMPLETED) {
            // The bytes are taken before the buffer is handed out again.
            m_pSink->OnIn(m_inBuffer.data(), length, EUsbResult::Ok);
            // Bytes that arrive while stopping are still delivered, but the transfer is not
            // submitted again.
            if (m_bStopping) {
                m_nInEnded = 1;
                return;
            }
            const int code = libusb_submit_transfer(m_pIn);
            // No further callback will come for a transfer that was not accepted. It is marked
            // ended here, or StopIn would wait for it in vain.
            if (code != LIBUSB_SUCCESS) {
                m_pSink->OnIn(nullptr, 0, ResultOf(code));
                m_nInEnded = 1;
            }
            return;
        }
        // A cancel that StopIn asked for is reported as Ok, the same status without that request
        // as Failed. Bytes received before the end are passed on either way.
        const bool stopped = status == LIBUSB_TRANSFER_CANCELLED && m_bStopping;
        m_pSink->OnIn(m_inBuffer.data(), length, stopped ? EUsbResult::Ok : ResultOf(status));
        m_nInEnded = 1;
    }

    // Borrowed from the transport, which ends it in its destructor, so a device must be destroyed
    // before its transport.
    libusb_context* m_pContext;
    libusb_device_handle* m_pHandle;
    libusb_transfer* m_pIn = nullptr;
    std::vector<std::uint8_t> m_inBuffer;
    CInSink* m_pSink = nullptr;
    bool m_bStopping = false;
    int m_nInEnded = 0; // set by the IN transfer's completion, read by libusb
};

class CLibUsbTransport final : public CUsbTransport {
public:
    CLibUsbTransport()
    {
        // With a null context ListDevices fails and no snapshot is ever taken, so OpenDevice
        // refuses as well.
        if (libusb_init(&m_pContext) != LIBUSB_SUCCESS)
            m_pContext = nullptr;
    }

    ~CLibUsbTransport() override
    {
        // The listed devices belong to the context, so they are given back before it ends.
        ReleaseSnapshot();
        if (m_pContext)
            libusb_exit(m_pContext);
    }

    CLibUsbTransport(const CLibUsbTransport&) = delete;
    CLibUsbTransport& operator=(const CLibUsbTransport&) = delete;

    bool ListDevices(std::vector<SUsbId>& devices) override
    {
        devices.clear();
        ReleaseSnapshot();
        if (!m_pContext)
            return false;
        const ssize_t count = libusb_get_device_list(m_pContext, &m_pSnapshot);
        if (count < 0) {
            m_pSnapshot = nullptr;
            return false;
        }
        m_nSnapshotSize = std::size_t(count);
        for (std::size_t i = 0; i < m_nSnapshotSize; ++i) {
            // A device whose descriptor cannot be read still gets an entry, with an empty id.
            // Leaving it out would shift the later positions away from the snapshot that
            // OpenDevice indexes.
            libusb_device_descriptor descriptor{};
            SUsbId id;
            if (libusb_get_device_descriptor(m_pSnapshot[i], &descriptor) == LIBUSB_SUCCESS) {
                id = {descriptor.idVendor,
                      descriptor.idProduct,
                      BusPath(m_pSnapshot[i]),
                      {},
                      libusb_get_device_address(m_pSnapshot[i])};
                // Index 0 means that the device has no serial number string.
                if (descriptor.iSerialNumber != 0)
                    id.serial = SysfsSerial(id.busPath);
            }
            devices.push_back(id);
        }
        return true;
    }

    std::unique_ptr<CUsbDevice> OpenDevice(std::size_t index, EUsbResult& failure) override
    {
        failure = EUsbResult::Failed;
        if (!m_pSnapshot || index >= m_nSnapshotSize)
            return nullptr;
        libusb_device_handle* handle = nullptr;
        failure = OpenResultOf(libusb_open(m_pSnapshot[index], &handle));
        if (failure != EUsbResult::Ok)
            return nullptr;
        return std::make_unique<CLibUsbDevice>(m_pContext, handle);
    }

private:
    void ReleaseSnapshot()
    {
        // The 1 also drops the list's reference on each device. An open handle keeps a reference
        // of its own, so listing again does not disturb opened boxes.
        if (m_pSnapshot)
            libusb_free_device_list(m_pSnapshot, 1);
        m_pSnapshot = nullptr;
        m_nSnapshotSize = 0;
    }

    libusb_context* m_pContext = nullptr;
    libusb_device** m_pSnapshot = nullptr;
    std::size_t m_nSnapshotSize = 0;
};

} // namespace

std::unique_ptr<CUsbTransport> MakeLibUsbTransport() { return std::make_unique<CLibUsbTransport>(); }

} // namespace quarn
