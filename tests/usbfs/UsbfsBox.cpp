/*
 * Plays a USB device to libusb inside umockdev: it places the device in a mock sysfs, answers the
 * usbfs ioctls on its node and passes bulk traffic on to an emulated box. Submitted transfers
 * enter through HandleIoctl, are queued by CompleteLocked once finished, and leave through a reap
 * call, while a FIFO standing in for the node tells pollers when to reap. A service thread feeds
 * waiting IN transfers and takes the device off the bus or puts it back. m_mutex guards the state
 * shared between threads, and methods ending in Locked need it held. Where TestbedChanges is
 * needed too, it is taken first.
 */
#include "UsbfsBox.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quarn::test {

namespace {

// The root hub's place on the machine; each device sits at one of its ports.
constexpr char HUB_DEVPATH[] = "/devices/pci0000:00/0000:00:14.0/usb1/";

// The box chip as the kernel describes it: one configuration, interface 0 of
// the vendor class with a bulk OUT and a bulk IN endpoint of 64-byte packets.
constexpr char DESCRIPTORS[] = "12010002000000"
                               "40"
                               "c41061ea"
                               "0001"
                               "010203"
                               "01"
                               "09022000010100"
                               "8032"
                               "09040000"
                               "02"
                               "ff0000"
                               "00"
                               "0705"
                               "01"
                               "02"
                               "4000"
                               "00"
                               "0705"
                               "81"
                               "02"
                               "4000"
                               "00";

// Port 3, for example, gives a path ending in "usb1/1-3".
std::string DevPath(const SUsbfsPlace& place) { return HUB_DEVPATH + std::string("1-") + std::to_string(place.port); }

// The device number in the three digits of the node's name.
std::string DeviceNumber(const SUsbfsPlace& place)
{
    char number[16];
    std::snprintf(number, sizeof number, "%03d", place.port + 1);
    return number;
}

// Port 1 gives "/dev/bus/usb/001/002", the number being the port plus one. The ioctl handler is
// attached to this path and the description names it, so both must come from here.
std::string DeviceNode(const SUsbfsPlace& place) { return "/dev/bus/usb/001/" + DeviceNumber(place); }

std::string Description(const SUsbfsPlace& place)
{
    // umockdev's description format: P is the device path, E a uevent property, A a sysfs
    // attribute and H a binary attribute in hex. The doubled backslash puts an escaped newline
    // into the attribute's value, while the plain one ends the line.
    std::string text = "P: " + DevPath(place) + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\n";
    text += "E: DEVNUM=" + DeviceNumber(place) + "\nE: DEVNAME=" + DeviceNode(place) + "\n";
    text += "E: PRODUCT=10c4/ea61/100\n";
    text += "A: busnum=1\\n\nA: devnum=" + std::to_string(place.port + 1) + "\\n\n";
    text += "A: speed=12\\n\nA: bConfigurationValue=1\\n\nA: idVendor=10c4\\n\nA: idProduct=ea61\\n\n";
    // Without a serial number the attribute is left out altogether, not written empty.
    if (!place.serial.empty())
        text += "A: serial=" + place.serial + "\\n\n";
    return text + "H: descriptors=" + DESCRIPTORS + "\n";
}

// One change of the testbed at a time, whichever device makes it.
std::mutex& TestbedChanges()
{
    // One mutex for the whole process, since devices side by side share a testbed and each has its
    // own service thread. It is locked before a harness's m_mutex; the opposite order could
    // deadlock.
    static std::mutex changes;
    return changes;
}

// ControlLocked acts on a request only if type and request both match; the value then tells
// opening from closing. These are the numbers seen in the log as "control 40 02 0002 0000".
constexpr std::uint8_t BOX_REQUEST_TYPE = 0x40;
constexpr std::uint8_t BOX_REQUEST = 0x02;
constexpr std::uint16_t LINK_OPEN = 0x0002;
constexpr std::uint16_t LINK_CLOSE = 0x0004;

// The format sets the base, despite the name: "release %u" prints decimal, "clear-halt %02X" hex.
// It must take exactly one unsigned.
std::string Hex(const char* format, unsigned value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The pointer is good only while a reference to data is held.
usbdevfs_urb* Urb(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

// umockdev tells of a node opened by a signal of the handler. Of its end it
// tells nothing dependable: a process killed while umockdev answers one of
// its calls leaves a client that is simply dropped. When the client object
// goes, the node is closed.
void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer harness)
{
    static_cast<CUsbfsBox*>(harness)->ClientConnected(client);
}

void OnClientGone(gpointer harness, GObject* client)
{
    // GLib calls this while the client object is being disposed of, so the pointer may serve only
    // as a key to compare, not as an object to use.
    static_cast<CUsbfsBox*>(harness)->ClientVanished(reinterpret_cast<UMockdevIoctlClient*>(client));
}

} // namespace

CUsbfsBox::CUsbfsBox(CEmulatedBox& box, CClock& clock)
    : m_box(box)
    , m_clock(clock)
{
    m_pTestbed = umockdev_testbed_new();
    // If attaching fails, the harness stays inactive with the reason in m_problem. No device is
    // added and no thread started, which StopBusChanges allows for.
    if (Attach()) {
        AddDevice();
        m_service = std::thread([this] { Service(); });
    }
}

CUsbfsBox::CUsbfsBox(CEmulatedBox& box, CClock& clock, CUsbfsBox& beside, SUsbfsPlace place)
    : m_box(box)
    , m_clock(clock)
    , m_place(std::move(place))
{
    // A testbed of its own would hide the other device: umockdev serves one
    // testbed per process.
    m_pTestbed = UMOCKDEV_TESTBED(g_object_ref(beside.m_pTestbed));
    // From here on the second device stands alone: it has its own node, handler, queues and
    // thread, and shares only the testbed, whose extra reference the destructor gives back.
    if (Attach()) {
        AddDevice();
        m_service = std::thread([this] { Service(); });
    }
}

bool CUsbfsBox::Attach()
{
    m_sysfsPath = "/sys" + DevPath(m_place);
    m_deviceNode = DeviceNode(m_place);
    m_bActive = umockdev_in_mock_environment();
    if (!m_bActive) {
        m_problem = "umockdev's preload library is not active in this process (libumockdev-preload.so must "
                    "be linked ahead of libc, or the test run under umockdev-wrapper)";
        return false;
    }
    m_pHandler = umockdev_ioctl_base_new();
    g_signal_connect(m_pHandler, "handle-ioctl", G_CALLBACK(HandleIoctlThunk), this);
    g_signal_connect(m_pHandler, "client-connected", G_CALLBACK(OnClientConnected), this);
    GError* error = nullptr;
    // Done before the device is added, so that a client opening the node at once finds its ioctls
    // answered.
    if (!umockdev_testbed_attach_ioctl(m_pTestbed, m_deviceNode.c_str(), m_pHandler, &error)) {
        m_problem = std::string("umockdev cannot attach the ioctl handler: ") + (error ? error->message : "");
        g_clear_error(&error);
        // Keeps the destructor from detaching a handler that was not attached.
        m_bActive = false;
        return false;
    }
    return true;
}

CUsbfsBox::~CUsbfsBox()
{
    // The service thread uses everything torn down below, so it is joined first.
    StopBusChanges();
    // A testbed shared with another device lives on: umockdev must not call
    // this harness any more.
    if (m_bActive)
        umockdev_testbed_detach_ioctl(m_pTestbed, m_deviceNode.c_str(), nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A client object can outlive the harness; without this its end would call OnClientGone
        // with a dangling pointer.
        for (const auto& [client, arrival] : m_clients)
            g_object_weak_unref(G_OBJECT(client), OnClientGone, this);
        m_clients.clear();
        // Transfers that were not reaped still own references to their ioctl data.
        for (SUrb& entry : m_completed) {
            g_clear_object(&entry.data);
            g_clear_object(&entry.buffer);
        }
        for (SUrb& urb : m_pendingIns) {
            g_clear_object(&urb.data);
            g_clear_object(&urb.buffer);
        }
    }
    if (m_nFifo >= 0)
        close(m_nFifo);
    if (m_pHandler)
        g_object_unref(m_pHandler);
    g_object_unref(m_pTestbed);
}

// ---- the bus ----

void CUsbfsBox::StopBusChanges()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so the service thread cannot miss it between testing its condition
        // and going to sleep. A second call is harmless, as the thread is no longer joinable.
        m_bStop = true;
    }
    m_changed.notify_all();
    if (m_service.joinable())
        m_service.join();
}

void CUsbfsBox::AddDevice()
{
    std::lock_guard<std::mutex> sysfs(TestbedChanges());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The device is already there; a second "add" would announce it twice.
        if (m_bInSysfs)
            return;
    }
    gchar* root = umockdev_testbed_get_root_dir(m_pTestbed);
    m_nodePath = std::string(root) + m_deviceNode;
    g_free(root);
    std::unique_lock<std::mutex> lock(m_mutex);
    // umockdev would make the node a plain file, which polls ready at all
    // times, so libusb's event loop would spin. A FIFO polls writable only
    // while its buffer has room: the harness keeps it full while nothing is
    // reapable. It is in place, and the node served, before the "add" uevent
    // tells libusb of the device.
    // A node opened before stays ready for good, as a disconnected usbfs node
    // polls: its owner reaps what is left and learns that the device is gone.
    if (m_nFifo >= 0) {
        // Emptied before it is closed, the old FIFO has room for good, and that is what keeps it
        // polling writable for a client that still has it open.
        char buffer[4096];
        while (read(m_nFifo, buffer, sizeof buffer) > 0) { }
        close(m_nFifo);
    }
    g_mkdir_with_parents(m_nodePath.substr(0, m_nodePath.rfind('/')).c_str(), 0755);
    // mkfifo fails on an existing path. Clients that have the old node open keep it.
    unlink(m_nodePath.c_str());
    mkfifo(m_nodePath.c_str(), 0666);
    // Opened for reading and writing, the FIFO needs no partner at the other end, and O_NONBLOCK
    // lets the loops that fill and drain it stop instead of hanging.
    m_nFifo = open(m_nodePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    fcntl(m_nFifo, F_SETPIPE_SZ, 4096);
    // A new FIFO is empty and so polls writable. Saying so here makes UpdateReadinessLocked see a
    // change and fill it; with false it would return early and the node would look ready from the
    // start.
    m_bReadable = true;
    m_bInSysfs = true;
    m_bConnected = true;
    m_bDriverBound = true;
    // Counted before the "add" uevent: whoever has seen the device through
    // libusb also sees it counted.
    ++m_nArrivals;
    UpdateReadinessLocked();
    // A client may answer the uevent by opening the node at once, and the handlers for that need
    // this mutex.
    lock.unlock();
    GError* error = nullptr;
    umockdev_testbed_add_from_string(m_pTestbed, Description(m_place).c_str(), &error);
    g_clear_error(&error);
    lock.lock();
    m_changed.notify_all();
}

void CUsbfsBox::RemoveDevice()
{
    std::lock_guard<std::mutex> sysfs(TestbedChanges());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bInSysfs)
            return;
        // Unplug and the service thread may both come here for the same departure; the first
        // clears the flag and the second returns.
        m_bInSysfs = false;
    }
    // Announced while the device's sysfs entry, which the uevent names, still exists.
    umockdev_testbed_uevent(m_pTestbed, m_sysfsPath.c_str(), "remove");
    umockdev_testbed_remove_device(m_pTestbed, m_sysfsPath.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    // The node goes with the device; an open one stays open.
    unlink(m_nodePath.c_str());
    m_changed.notify_all();
}

void CUsbfsBox::DisconnectLocked()
{
    if (!m_bConnected)
        return;
    // Cleared first, so that from here on every client counts as stale and no further IN transfer
    // is served.
    m_bConnected = false;
    m_pClaimOwner = nullptr;
    CloseLinkLocked();
    // Bytes of a transfer that had not ended go down with the device and must not lead the first
    // transfer after a replug.
    m_outPending.clear();
    while (!m_pendingIns.empty()) {
        // Waiting transfers are finished with an error, not dropped, so their owner can still reap
        // them. CompleteLocked takes a copy, which makes the pop afterwards harmless.
        CompleteLocked(m_pendingIns.front(), -ESHUTDOWN, 0);
        m_pendingIns.pop_front();
    }
    UpdateReadinessLocked();
    m_changed.notify_all();
}

void CUsbfsBox::CloseLinkLocked()
{
    if (m_hBox != INVALID_HANDLE)
        m_box.Close(m_hBox);
    m_hBox = INVALID_HANDLE;
}

void CUsbfsBox::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keeps the service thread from adding the device again until Plug clears it. A box that
        // leaves by itself does not set this and comes back as soon as it is present.
        m_bUnplugged = true;
        m_box.Unplug();
        DisconnectLocked();
    }
    // Called after the lock is released, since RemoveDevice takes the same non-recursive mutex.
    RemoveDevice();
}

void CUsbfsBox::Plug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bUnplugged = false;
        m_box.Plug();
    }
    // The service thread does the adding, so the device may not yet be on the bus when Plug
    // returns.
    Kick();
}

bool CUsbfsBox::LinkOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hBox != INVALID_HANDLE;
}

bool CUsbfsBox::WaitForRelease(std::uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True at once if nobody holds the interface, false if the claim outlasts the time. A client's
    // end and a disconnect count as a release too.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_pClaimOwner == nullptr; });
}

int CUsbfsBox::Arrivals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nArrivals;
}

std::vector<std::string> CUsbfsBox::Log()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void CUsbfsBox::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
    // The recorded bulk transfers go with the log, so WaitForBulkOuts counts from the latest
    // ClearLog.
    m_outs.clear();
}

bool CUsbfsBox::DriverBound()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDriverBound;
}

std::vector<SUsbfsOut> CUsbfsBox::BulkOuts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outs;
}

bool CUsbfsBox::WaitForBulkOuts(std::size_t count, std::uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_outs.size() >= count; });
}

int CUsbfsBox::PendingIns()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_pendingIns.size());
}

void CUsbfsBox::FailNextOut(int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A positive errno value; BulkOutLocked negates it into the transfer's status and resets it,
    // so a single transfer fails.
    m_nFailNextOut = error;
}

void CUsbfsBox::UnplugOnNextOut()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bUnplugOnNextOut = true;
}

void CUsbfsBox::Kick()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag carries the wake-up: a notification alone would be lost while the service
        // thread is busy.
        m_bKick = true;
    }
    m_changed.notify_all();
}

// ---- usbfs ----

int CUsbfsBox::HandleIoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    // FALSE tells umockdev that the request was not handled here.
    return static_cast<CUsbfsBox*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

void CUsbfsBox::ClientConnected(UMockdevIoctlClient* client)
{
    g_object_weak_ref(G_OBJECT(client), OnClientGone, this);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stamps the client with the arrival it belongs to. StaleLocked compares the stamp to tell a
    // node opened before a replug from one opened after it.
    m_clients[client] = m_nArrivals;
}

void CUsbfsBox::ClientVanished(UMockdevIoctlClient* client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The node was closed, or its process ended: the kernel kills its URBs
    // and releases its interface. The box's link stays as the chip has it.
    m_clients.erase(client);
    if (m_pClaimOwner == client)
        m_pClaimOwner = nullptr;
    // Both queues can hold the client's transfers. They are dropped without completion, as nobody
    // is left to reap them.
    for (std::deque<SUrb>* urbs : {&m_pendingIns, &m_completed}) {
        for (auto urb = urbs->begin(); urb != urbs->end();) {
            if (urb->client != client) {
                ++urb;
                continue;
            }
            g_clear_object(&urb->data);
            g_clear_object(&urb->buffer);
            urb = urbs->erase(urb);
        }
    }
    UpdateReadinessLocked();
    m_changed.notify_all();
}

bool CUsbfsBox::StaleLocked(UMockdevIoctlClient* client) const
{
    const auto found = m_clients.find(client);
    // A client from arrival 1 stays stale after the replug raised the count to 2, although the
    // device is connected again.
    return !m_bConnected || found == m_clients.end() || found->second != m_nArrivals;
}

int CUsbfsBox::ClaimLocked(UMockdevIoctlClient* client)
{
    // Claiming again by the same client succeeds. The return value is an errno, with 0 for
    // success.
    if (m_pClaimOwner != nullptr && m_pClaimOwner != client)
        return EBUSY;
    m_pClaimOwner = client;
    return 0;
}

bool CUsbfsBox::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);

    // Tested before the stale check, because a client of a vanished device may still collect its
    // finished transfers.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        ReapLocked(client, arg);
        return true;
    }
    if (StaleLocked(client)) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }

    long result = 0;
    int errorCode = 0;
    // Remembered so that a step told to fail can be undone after the switch has already applied
    // it.
    const std::size_t logged = m_log.size();
    const bool driverBound = m_bDriverBound;
    UMockdevIoctlClient* const claimOwner = m_pClaimOwner;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), &error);
        *reinterpret_cast<std::uint32_t*>(caps->data) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
            | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        g_object_unref(caps);
        break;
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
        auto* driver = reinterpret_cast<usbdevfs_getdriver*>(data->data);
        m_log.push_back(Hex("getdriver %u", driver->interface));
        // A claim by another client is reported as the driver "usbfs"; the client's own claim is
        // not, and then the answer depends on whether the serial driver is bound.
        if (driver->interface == 0 && m_pClaimOwner != nullptr && m_pClaimOwner != client) {
            std::strcpy(driver->driver, "usbfs");
        } else if (driver->interface == 0 && m_bDriverBound) {
            std::strcpy(driver->driver, "cp210x");
        } else {
            result = -1;
            errorCode = ENODATA;
        }
        g_object_unref(data);
        break;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), &error);
        const auto* claim = reinterpret_cast<const usbdevfs_disconnect_claim*>(data->data);
        m_log.push_back(Hex("disconnect-claim %u", claim->interface));
        // Another program's claim is not a driver that can be let go.
        errorCode = claim->interface == 0 ? ClaimLocked(client) : 0;
        if (errorCode != 0)
            result = -1;
        else if (claim->interface == 0)
            m_bDriverBound = false;
        g_object_unref(data);
        break;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
        const auto* command = reinterpret_cast<const usbdevfs_ioctl*>(data->data);
        // This ioctl wraps a second one for an interface; only detaching and attaching the driver
        // are known here.
        if (command->ioctl_code == int(USBDEVFS_DISCONNECT)) {
            m_log.push_back(Hex("disconnect %u", unsigned(command->ifno)));
            if (!m_bDriverBound) {
                result = -1;
                errorCode = ENODATA;
            }
            m_bDriverBound = false;
        } else if (command->ioctl_code == int(USBDEVFS_CONNECT)) {
            m_log.push_back(Hex("connect %u", unsigned(command->ifno)));
            result = m_bDriverBound ? 0 : 1; // 1: a driver was bound
            m_bDriverBound = true;
        } else {
            result = -1;
            errorCode = ENOTTY;
        }
        g_object_unref(data);
        break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &error);
        const unsigned value = *reinterpret_cast<const unsigned*>(data->data);
        if (request == USBDEVFS_CLAIMINTERFACE) {
            m_log.push_back(Hex("claim %u", value));
            // Unlike disconnect-claim, a plain claim does not push the driver out: while it is
            // bound the answer is EBUSY.
            errorCode = m_bDriverBound ? EBUSY : value == 0 ? ClaimLocked(client) : 0;
            if (errorCode != 0)
                result = -1;
        } else if (request == USBDEVFS_RELEASEINTERFACE) {
            m_log.push_back(Hex("release %u", value));
            // A release by a client that holds no claim succeeds and changes nothing.
            if (m_pClaimOwner == client)
                m_pClaimOwner = nullptr;
        } else {
            m_log.push_back(Hex("clear-halt %02X", value));
        }
        g_object_unref(data);
        break;
    }
    // Submitting and discarding answer the client themselves, so they must not reach the common
    // completion below.
    case USBDEVFS_SUBMITURB:
        SubmitLocked(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        DiscardLocked(client, arg);
        return true;
    default:
        return false;
    }
    g_clear_error(&error);
    // Only an entry added by this very call counts. Otherwise a failed step still at the end of
    // the log would also fail the next call that logs nothing, such as the capability query.
    if (m_log.size() > logged && StepFailsLocked(m_log.back())) {
        // A failing call changes nothing.
        m_bDriverBound = driverBound;
        m_pClaimOwner = claimOwner;
        result = -1;
        errorCode = EIO;
    }
    umockdev_ioctl_client_complete(client, result, errorCode);
    m_changed.notify_all();
    return true;
}

bool CUsbfsBox::StepFailsLocked(const std::string& entry) const
{
    return std::find(m_failingSteps.begin(), m_failingSteps.end(), entry) != m_failingSteps.end();
}

void CUsbfsBox::FailStep(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The step keeps failing for the life of the harness, each time an entry with exactly this
    // text is logged.
    m_failingSteps.push_back(entry);
}

void CUsbfsBox::SubmitLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    GError* error = nullptr;
    SUrb urb;
    urb.client = client;
    urb.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    // A program killed while its submission was on the way: its memory can
    // no longer be read, and nobody is left to answer.
    if (urb.data == nullptr) {
        g_clear_error(&error);
        return;
    }
    // A later discard names the transfer by its address in the client's memory, so that address is
    // kept.
    urb.clientAddress = urb.data->client_addr;
    usbdevfs_urb* raw = Urb(urb.data);
    // A transfer of no bytes has no buffer to fetch; it goes on with a null pointer and length 0.
    if (raw->buffer_length > 0) {
        urb.buffer = umockdev_ioctl_data_resolve(urb.data, offsetof(usbdevfs_urb, buffer),
                                                 std::size_t(raw->buffer_length), &error);
        if (urb.buffer == nullptr) {
            g_clear_error(&error);
            g_clear_object(&urb.data);
            return;
        }
    }
    g_clear_error(&error);
    const auto* bytes = urb.buffer ? static_cast<const std::uint8_t*>(urb.buffer->data) : nullptr;
    const std::uint32_t length = std::uint32_t(raw->buffer_length);

    // A control transfer's buffer begins with the 8-byte setup packet that ControlLocked decodes.
    // A shorter one falls through to EINVAL.
    if (raw->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
        // A failing request is stalled by the chip and changes nothing.
        const bool fails = ControlLocked(bytes);
        // The submission itself succeeds; a stalled request shows only in the status found when
        // the transfer is reaped.
        umockdev_ioctl_client_complete(client, 0, 0);
        CompleteLocked(urb, fails ? -EPIPE : 0, 0);
    } else if (raw->type == USBDEVFS_URB_TYPE_BULK && raw->endpoint == OUT_ENDPOINT) {
        int status = 0;
        std::uint32_t actual = 0;
        const bool zeroPacket = (raw->flags & USBDEVFS_URB_ZERO_PACKET) != 0;
        // Recorded before it is carried out, so transfers that then fail are seen by the tests as
        // well.
        m_outs.push_back({raw->endpoint, std::vector<std::uint8_t>(bytes, bytes + length), zeroPacket});
        BulkOutLocked(bytes, length, zeroPacket, status, actual);
        umockdev_ioctl_client_complete(client, 0, 0);
        CompleteLocked(urb, status, actual);
        // The transfer that met the unplug is queued first with its own status; the disconnect
        // then ends the waiting IN transfers behind it.
        if (status == -ESHUTDOWN)
            DisconnectLocked();
    } else if (raw->type == USBDEVFS_URB_TYPE_BULK && raw->endpoint == IN_ENDPOINT) {
        // The queue takes over the references held by urb. ServeInsLocked completes it right away
        // if the box already has bytes.
        m_pendingIns.push_back(urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        ServeInsLocked();
    } else {
        g_clear_object(&urb.data);
        g_clear_object(&urb.buffer);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }
    // The write may have made a reply due, so the service thread has to work out its sleep anew.
    m_bKick = true;
    m_changed.notify_all();
}

bool CUsbfsBox::ControlLocked(const std::uint8_t* setup)
{
    const std::uint8_t requestType = setup[0];
    const std::uint8_t request = setup[1];
    // Setup fields are little-endian: the bytes 02 00 give 0x0002.
    const std::uint16_t value = std::uint16_t(setup[2] | setup[3] << 8);
    const std::uint16_t index = std::uint16_t(setup[4] | setup[5] << 8);
    char entry[48];
    std::snprintf(entry, sizeof entry, "control %02X %02X %04X %04X", requestType, request, value, index);
    m_log.push_back(entry);
    if (StepFailsLocked(entry))
        return true;
    // Requests of other kinds are logged and acknowledged without effect.
    if (requestType != BOX_REQUEST_TYPE || request != BOX_REQUEST)
        return false;
    // The chip passes nothing on before the link is opened, and what the box
    // sent is gone once it is closed. Behind a silent device's chip no box
    // takes the link.
    if (value == LINK_OPEN && m_hBox == INVALID_HANDLE && !m_place.silent) {
        std::uint32_t count = 0;
        UsbHandle handle = INVALID_HANDLE;
        if (m_box.GetNumDevices(count) == USB_SUCCESS && count > 0 && m_box.Open(0, handle) == USB_SUCCESS)
            m_hBox = handle;
    } else if (value == LINK_CLOSE) {
        CloseLinkLocked();
    }
    return false;
}

void CUsbfsBox::BulkOutLocked(const std::uint8_t* bytes, std::uint32_t count, bool zeroPacket, int& status,
                              std::uint32_t& actual)
{
    status = 0;
    actual = 0;
    // Tested before the unplug, so with both set the transfer fails with the error and the next
    // one pulls the box.
    if (m_nFailNextOut != 0) {
        status = -m_nFailNextOut;
        m_nFailNextOut = 0;
        return;
    }
    if (m_bUnplugOnNextOut) {
        m_bUnplugOnNextOut = false;
        m_bUnplugged = true;
        m_box.Unplug();
        status = -ESHUTDOWN;
        return;
    }
    actual = count;
    // The chip hands a transfer on when it ends: at a short packet, or at
    // the zero-length packet after a whole number of packets.
    m_outPending.insert(m_outPending.end(), bytes, bytes + count);
    // 100 bytes end at once, being one packet and 36 bytes. 64 bytes without the flag are held in
    // m_outPending and joined to the next transfer; with the flag they go out alone. An empty
    // transfer ends whatever is held.
    const bool ended = count % PACKET_SIZE != 0 || zeroPacket || count == 0;
    if (!ended || m_outPending.empty())
        return;
    std::vector<std::uint8_t> transfer;
    transfer.swap(m_outPending);
    // With the link closed the bytes are discarded, yet the client is told that all were sent.
    if (m_hBox == INVALID_HANDLE)
        return;
    std::uint32_t written = 0;
    // The write covers held bytes too, so the count reported is capped at this transfer's own:
    // with 64 held and 36 new, the box takes 100 and 36 are reported.
    if (m_box.Write(m_hBox, transfer.data(), std::uint32_t(transfer.size()), written) == USB_SUCCESS) {
        // What the emulated box did not take, the chip did not send.
        actual = std::uint32_t(std::min<std::size_t>(count, written));
        return;
    }
    // The box vanished with this write, or refused it.
    actual = 0;
    status = m_box.IsPresent() ? -EPIPE : -ESHUTDOWN;
}

void CUsbfsBox::ServeInsLocked()
{
    while (m_bConnected && m_hBox != INVALID_HANDLE && !m_pendingIns.empty()) {
        std::uint32_t queued = 0;
        std::uint32_t queueStatus = 0;
        // Nothing queued, or a failed query: the transfers stay in line for the next submission or
        // the service thread's next round.
        if (m_box.CheckRxQueue(m_hBox, queued, queueStatus) != USB_SUCCESS || queued == 0)
            return;
        SUrb urb = m_pendingIns.front();
        m_pendingIns.pop_front();
        // A reply longer than the buffer is spread over several transfers: each takes what fits
        // and the loop goes on with the rest.
        const std::uint32_t room = std::uint32_t(Urb(urb.data)->buffer_length);
        std::uint32_t read = 0;
        if (urb.buffer)
            m_box.Read(m_hBox, static_cast<std::uint8_t*>(urb.buffer->data), std::min(queued, room), read);
        CompleteLocked(urb, 0, read);
    }
}

void CUsbfsBox::CompleteLocked(SUrb urb, int status, std::uint32_t actual)
{
    // The result is written into the harness's view of the client's URB. The references in urb
    // pass to m_completed, and ReapLocked, ClientVanished or the destructor releases them.
    usbdevfs_urb* raw = Urb(urb.data);
    raw->status = status;
    raw->actual_length = int(actual);
    m_completed.push_back(urb);
    UpdateReadinessLocked();
    m_changed.notify_all();
}

void CUsbfsBox::ReapLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // The oldest finished transfer of this client; those of other clients stay in the queue.
    const auto found
        = std::find_if(m_completed.begin(), m_completed.end(), [&](const SUrb& urb) { return urb.client == client; });
    if (found == m_completed.end()) {
        // Both reap requests are answered at once, without blocking. EAGAIN means that there is
        // nothing yet, ENODEV that nothing more will come.
        umockdev_ioctl_client_complete(client, -1, StaleLocked(client) ? ENODEV : EAGAIN);
        UpdateReadinessLocked();
        return;
    }
    SUrb urb = *found;
    m_completed.erase(found);
    GError* error = nullptr;
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    g_clear_error(&error);
    // Reaping hands the client the address of its own URB, through the pointer its argument refers
    // to.
    umockdev_ioctl_data_set_ptr(pointer, 0, urb.data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(pointer);
    g_clear_object(&urb.data);
    g_clear_object(&urb.buffer);
    UpdateReadinessLocked();
    m_changed.notify_all();
}

void CUsbfsBox::DiscardLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // The argument is the URB's address itself, to be compared with the one kept at submission.
    const std::uint64_t address = *reinterpret_cast<const std::uint64_t*>(arg->data);
    const auto found = std::find_if(m_pendingIns.begin(), m_pendingIns.end(),
                                    [&](const SUrb& urb) { return urb.clientAddress == address; });
    // Only waiting IN transfers can be discarded, as the others finish on submission. A discarded
    // one is not gone: it completes with -ENOENT and must still be reaped.
    if (found != m_pendingIns.end()) {
        SUrb urb = *found;
        m_pendingIns.erase(found);
        CompleteLocked(urb, -ENOENT, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

void CUsbfsBox::UpdateReadinessLocked()
{
    if (m_nFifo < 0)
        return;
    // A node of a device that has gone polls ready until it is closed.
    const bool readable = !m_bConnected || std::any_of(m_completed.begin(), m_completed.end(), [&](const SUrb& urb) {
        // Leftovers of stale clients do not count: their node is an older FIFO, and they would
        // keep the present one ready for nothing.
        return !StaleLocked(urb.client);
    });
    // The FIFO is touched only when the state changes.
    if (readable == m_bReadable)
        return;
    m_bReadable = readable;
    char buffer[4096] = {};
    if (readable) {
        // Draining makes room and the node polls writable; filling it until a write is refused
        // takes that away.
        while (read(m_nFifo, buffer, sizeof buffer) > 0) { }
    } else {
        while (write(m_nFifo, buffer, sizeof buffer) > 0) { }
    }
}

// ---- the box's side ----

void CUsbfsBox::Service()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
        // The longest sleep, 20 ms. It bounds how late a box that left without any wake-up is
        // noticed while its link is open.
        auto wait = std::chrono::microseconds(20000);
        if (!m_bConnected) {
            if (!m_bUnplugged && !m_bInSysfs && m_box.IsPresent()) {
                // AddDevice locks TestbedChanges and then m_mutex, so this lock must be free.
                // Things may have changed meanwhile, hence the fresh start of the loop.
                lock.unlock();
                AddDevice();
                lock.lock();
                continue;
            }
            // The second half of a departure: DisconnectLocked ran under the lock and could not
            // touch the testbed, so the sysfs entry goes here. Only then can the device be added
            // again.
            if (m_bInSysfs) {
                lock.unlock();
                RemoveDevice();
                lock.lock();
                continue;
            }
            if (!m_bUnplugged)
                wait = std::chrono::microseconds(2000); // the box is away: watch for its return
        } else if (m_hBox != INVALID_HANDLE) {
            ServeInsLocked();
            if (!m_box.IsPresent()) {
                // The box reset itself (bootloader jump, end of programming)
                // or was pulled out: it leaves the bus.
                DisconnectLocked();
                continue;
            }
            std::uint64_t due = 0;
            if (!m_pendingIns.empty() && m_box.NextReplyDue(due)) {
                const std::uint64_t now = m_clock.NowMicros();
                // Sleeps exactly until the reply is due: at 5000 with a reply due at 5300 that is
                // 300 microseconds, and 0 once the time has passed.
                wait = std::chrono::microseconds(due > now ? due - now : 0);
                if (wait.count() == 0) {
                    // Due but not served: the query failed once (an injected
                    // fault); try again shortly.
                    wait = std::chrono::microseconds(200);
                }
            }
        }
        // Kick and StopBusChanges cut the sleep short; other notifications on m_changed leave the
        // predicate false and the thread sleeps on.
        m_changed.wait_for(lock, wait, [&] { return m_bStop || m_bKick; });
        m_bKick = false;
    }
}

} // namespace quarn::test
