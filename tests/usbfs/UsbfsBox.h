#pragma once
// The emulated box presented to the real libusb at the kernel interface.
// umockdev makes a USB device 10C4:EA61 appear in sysfs and udev, with the
// box chip's descriptors (interface 0 of class 0xFF, bulk OUT 0x01 and bulk
// IN 0x81 of 64-byte packets), and answers the usbfs ioctls of its device
// node from this harness: control requests are logged and open or close the
// emulated box's link, bulk OUT data goes to the emulated box as the chip
// would pass it on, and bulk IN transfers complete with what the emulated box
// sends once its reply is due. Unplugging follows the kernel: pending URBs
// are reaped with -ESHUTDOWN, every later ioctl fails with ENODEV, then the
// "remove" uevent goes out and the device leaves sysfs. When the emulated box
// resets itself (its bootloader jump, the end of a programming), it leaves
// the bus the same way and comes back when the model says it is back, as a
// new device: a node opened before stays stale (its URBs can be reaped, every
// other call fails with ENODEV). A process that ends, however it ends, takes
// its URBs and its claim of the interface with it. Interface 0 is claimed by
// one open node at a time; another one is refused with EBUSY.
//
// A second device goes on the same testbed beside the first, at another port
// of the bus with its own node, serial number and box: two boxes, or a box
// and a silent device (the chip's identity with something else behind it).
//
// Create the harness before libusb_init and destroy it after libusb_exit;
// call StopBusChanges() before libusb_exit.
// The test binary runs with umockdev's preload library linked in; where it
// is not active, Active() is false and the tests skip.

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace quarn::test {

// One bulk OUT URB as the host submitted it.
struct SUsbfsOut {
    std::uint8_t endpoint = 0;
    std::vector<std::uint8_t> bytes;
    bool zeroPacket = false;
};

// Where a device sits on bus 1 and what it tells of itself.
struct SUsbfsPlace {
    int port = 1; // on the root hub: bus path 1-<port>, device number port + 1
    std::string serial = "QB0001";
    // Takes every byte and sends none: its box is never reached, and only
    // says by being plugged in or not whether the device is on the bus.
    bool silent = false;
};

class CUsbfsBox {
public:
    static constexpr std::uint8_t OUT_ENDPOINT = 0x01;
    static constexpr std::uint8_t IN_ENDPOINT = 0x81;
    static constexpr std::uint32_t PACKET_SIZE = 64;

    // `box` and `clock` (the box's, a real clock) must outlive the harness.
    CUsbfsBox(CEmulatedBox& box, CClock& clock);
    // Another device on the testbed of `beside`, which it may outlive.
    CUsbfsBox(CEmulatedBox& box, CClock& clock, CUsbfsBox& beside, SUsbfsPlace place);
    ~CUsbfsBox();
    CUsbfsBox(const CUsbfsBox&) = delete;
    CUsbfsBox& operator=(const CUsbfsBox&) = delete;

    // Whether umockdev's preload library serves this process.
    bool Active() const { return m_bActive; }
    // umockdev's word that a process opened the node, or closed it (by
    // itself, or by ending).
    void ClientConnected(UMockdevIoctlClient* client);
    void ClientVanished(UMockdevIoctlClient* client);
    // Why not, when it does not.
    const std::string& Problem() const { return m_problem; }

    // Ends the harness's own comings and goings on the bus (the box's resets
    // and returns). Call it before libusb_exit: umockdev aborts the process
    // when a uevent goes out while libusb closes its udev monitor.
    void StopBusChanges();

    // Pulls the box out, or puts it back (the model's own Unplug and Plug).
    void Unplug();
    void Plug();
    // How often the device has appeared on the bus, the first time included.
    int Arrivals();

    // usbfs calls of the control path in order: "getdriver 0",
    // "disconnect-claim 0", "claim 0", "release 0", "connect 0",
    // "clear-halt 81", "control 40 02 0002 0000", ...
    std::vector<std::string> Log();
    void ClearLog();
    // Whether the serial driver is bound to interface 0.
    bool DriverBound();
    std::vector<SUsbfsOut> BulkOuts();
    // Waits up to `ms` until at least `count` bulk OUT URBs have come since
    // the log was cleared; returns whether they have.
    bool WaitForBulkOuts(std::size_t count, std::uint32_t ms);
    // Bulk IN URBs submitted and not yet reaped.
    int PendingIns();
    // Whether the emulated box's link is open (the open request came and
    // no close request after it).
    bool LinkOpen();
    // Waits up to `ms` until no open node holds interface 0; returns whether
    // none does.
    bool WaitForRelease(std::uint32_t ms);

    // Calls whose log entry is `entry` fail from now on (EIO, a stalled
    // control request) and change nothing.
    void FailStep(const std::string& entry);
    // The next bulk OUT URB fails with this errno; nothing reaches the box.
    void FailNextOut(int error);
    // The next bulk OUT URB makes the box vanish as it is submitted.
    void UnplugOnNextOut();

private:
    struct SUrb {
        UMockdevIoctlClient* client = nullptr; // the open node that submitted it
        UMockdevIoctlData* data = nullptr;     // the URB, resolved
        UMockdevIoctlData* buffer = nullptr;
        std::uint64_t clientAddress = 0;
    };

    static int HandleIoctlThunk(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool HandleIoctl(UMockdevIoctlClient* client);
    // Opened before the device's latest arrival, or the device is away.
    bool StaleLocked(UMockdevIoctlClient* client) const;
    // Returns the errno of a claim by `client`, 0 when it gets the interface.
    int ClaimLocked(UMockdevIoctlClient* client);
    void SubmitLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void ReapLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void DiscardLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Returns whether the request fails.
    bool ControlLocked(const std::uint8_t* setup);
    bool StepFailsLocked(const std::string& entry) const;
    void BulkOutLocked(const std::uint8_t* bytes, std::uint32_t count, bool zeroPacket, int& status,
                       std::uint32_t& actual);
    // Moves due reply bytes of the box into pending IN URBs.
    void ServeInsLocked();
    void CompleteLocked(SUrb urb, int status, std::uint32_t actual);
    // Makes the node poll as usbfs does: writable while a URB is reapable.
    void UpdateReadinessLocked();
    // Leaves the bus as the kernel sees it: URBs end, the node fails.
    void DisconnectLocked();
    void CloseLinkLocked();
    // umockdev's handler of the node; false when it cannot be served.
    bool Attach();
    void AddDevice();
    void RemoveDevice();
    void Service();
    void Kick();

    CEmulatedBox& m_box;
    CClock& m_clock;
    SUsbfsPlace m_place;
    std::string m_sysfsPath;
    std::string m_deviceNode;
    bool m_bActive = false;
    std::string m_problem;
    UMockdevTestbed* m_pTestbed = nullptr;
    UMockdevIoctlBase* m_pHandler = nullptr;
    std::string m_nodePath;
    int m_nFifo = -1;

    std::mutex m_mutex; // everything below
    std::condition_variable m_changed;
    bool m_bStop = false;
    bool m_bKick = false;
    bool m_bConnected = false; // the device is on the bus and its node works
    bool m_bInSysfs = false;
    std::map<UMockdevIoctlClient*, int> m_clients; // open nodes, by the arrival they opened
    UMockdevIoctlClient* m_pClaimOwner = nullptr;  // the node that holds interface 0
    bool m_bUnplugged = false;                     // pulled out by the test; no automatic return
    int m_nArrivals = 0;                           // each arrival is a new device to the host
    bool m_bDriverBound = true;
    bool m_bReadable = true; // the node polls writable: something to reap
    UsbHandle m_hBox = INVALID_HANDLE;
    std::vector<std::uint8_t> m_outPending; // OUT bytes of an unfinished transfer
    std::deque<SUrb> m_pendingIns;
    std::deque<SUrb> m_completed; // waiting to be reaped, status set
    std::vector<std::string> m_log;
    std::vector<SUsbfsOut> m_outs;
    std::vector<std::string> m_failingSteps;
    int m_nFailNextOut = 0;
    bool m_bUnplugOnNextOut = false;
    std::thread m_service;
};

} // namespace quarn::test
