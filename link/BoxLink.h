#pragma once
// The link to the programming box: finding and opening it, the reply wait into
// the shared receive buffer, and the hand-over of the box to its bootloader.
// Used only from the worker thread, except m_hDevice, which the window reads.

#include "link/Clock.h"
#include "link/UsbXpress.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quarn {

enum class EReplyPoll { NotEnough, Read, ReadFailed };

// Where a wait for queued bytes ends when they do not come: after a number of
// polls, each followed by a pause of about 1 ms (the replies of the box's
// application and of the ESC), or at a time limit on the tick counter (the
// answers of the box's bootloader).
//
// The monitor's probes mostly wait for a device that is not there. Their
// polls join their pauses: while too few bytes are queued, the pauses that
// the polls left would make are one wait, which ends early when the bytes
// come. Such a wait makes no more queries than its polls and pauses no
// longer than they would, but wakes once, not once a millisecond.
struct SWaitLimit {
    std::uint32_t nPolls = 0;
    std::uint32_t nMillis = 0; // used when nPolls is 0
    bool bEndOnQueryFailure = false;
    bool bJoinPauses = false; // with nPolls

    static SWaitLimit Polls(std::uint32_t polls) { return {polls, 0, false, false}; }
    static SWaitLimit PollsInOneWait(std::uint32_t polls) { return {polls, 0, false, true}; }
    static SWaitLimit Millis(std::uint32_t ms) { return {0, ms, false, false}; }
    static SWaitLimit MillisUntilQueryFails(std::uint32_t ms) { return {0, ms, true, false}; }
};

struct SQueueWait {
    bool bEnough = false;      // the last query reported at least the minimum
    bool bQueryFailed = false; // a query of the wait failed
    std::uint32_t nQueued = 0; // as the last successful query reported it
    // Polls of the limit used up: the queries made, or in a wait that joins
    // its pauses the milliseconds it paused, when those are more.
    std::uint32_t nPolls = 0;
};

struct SBootInfo {
    std::uint8_t signaturePage = 0; // 62 once a bootloader was accepted
};

// Whether device `index` of the latest count reports the box's vendor and
// product ID texts (upper-cased, compared whole).
bool HasBoxIdentity(CUsbXpress& usb, std::uint32_t index);

class CBoxLink {
public:
    static constexpr std::uint32_t RX_BUFFER_SIZE = 512;
    static constexpr std::uint32_t POLL_PAUSE_MS = 1;
    // A box restarting, after its jump into the bootloader or CMD_DONE, is
    // opened again this many times, this far apart (doc/protocol.md, "Box
    // bootloader entry").
    static constexpr std::uint32_t RESTART_ATTEMPTS = 30;
    static constexpr std::uint32_t RESTART_PAUSE_MS = 100;

    CBoxLink(CUsbXpress& usb, CClock& clock)
        : m_usb(usb)
        , m_clock(clock)
    {
    }

    // The first box that opens, passing over the devices given up on.
    bool OpenBox();
    void CloseBox();
    // The device last opened is passed over by OpenBox while it stays on the
    // bus, unless it has ever answered: a device of the box's USB identity
    // that never answers must not hide a box behind it, while a box that
    // answered once is worth finding again.
    void PassOver();
    // While a bus path is kept, OpenBox opens the device there and no other:
    // after an update it is the loaded device that has to come back, not
    // whichever box answers first. Empty: any box.
    void KeepToBusPath(const std::string& busPath) { m_strKeptPath = busPath; }
    // Whether the box last opened is still on the bus: a box of its identity
    // at its bus path, or anywhere when the bus tells no paths. True when the
    // bus cannot be asked: nothing is said then of a box that left.
    bool IsOnBus();
    // The one wait for bytes from the box: polls the receive queue until
    // `minBytes` are queued or `limit` is reached. Between polls it blocks
    // until the bytes are there or the pause is over, so it never spins.
    SQueueWait AwaitQueue(std::uint32_t minBytes, SWaitLimit limit);
    // AwaitQueue by `tries` polls, then reads what is queued (at most the
    // buffer's size) to the start of m_rxBuf.
    bool WaitReply(std::uint32_t minBytes, std::uint32_t tries);
    // WaitReply for a probe: the polls join their pauses (SWaitLimit).
    bool WaitProbeReply(std::uint32_t minBytes, std::uint32_t tries);
    // One poll without a pause: when at least `minBytes` are queued, reads them
    // all (at most the buffer's size) to the start of m_rxBuf and tells how
    // many in `read`.
    EReplyPoll PollReply(std::uint32_t minBytes, std::uint32_t& read);
    // Reads `queued` bytes, as a query reported them (at most the buffer's
    // size), to the start of m_rxBuf; true only when all of them were read.
    bool ReadReply(std::uint32_t queued, std::uint32_t& read);
    bool JumpToBootloader();
    // The last JumpToBootloader wrote its command whole: the box has left its
    // application, whether or not its bootloader was identified in time.
    bool JumpTaken() const { return m_bJumpTaken; }
    // A jump of this link took the box into its bootloader, identified there,
    // and no CMD_DONE has been sent since, nor has programming begun.
    bool LeftInBootloader() const { return m_bLeftInBootloader; }
    // The bootloader's closing command, whose outcome is not read: the box
    // starts its application when its image is valid.
    void SendDone();
    // Programming has begun: after a failure the box stays where it is.
    void KeepInBootloader() { m_bLeftInBootloader = false; }
    bool IdentifyBootloader();
    // The ESC's loader takes over the line: up to 6 attempts of
    // CMD_BOOTLOADER, each awaiting 0xD7 for 8 polls in one wait. True means
    // the ESC now listens to its loader.
    bool HandshakeEsc();

    // One write of `bytes`; true only when it succeeded and sent them all.
    bool WriteAll(const std::uint8_t* bytes, std::uint32_t count);
    bool WriteAll(const std::vector<std::uint8_t>& bytes)
    {
        return WriteAll(bytes.data(), std::uint32_t(bytes.size()));
    }
    bool WriteByte(std::uint8_t byte) { return WriteAll(&byte, 1); }
    // The receive queue's byte count; false when the query failed or no box is open.
    bool QueryRxQueue(std::uint32_t& queued);
    // Up to `count` queued bytes into `buffer`; false when the read failed.
    bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read);
    // Blocks until `minBytes` are queued or `maxMs` have passed.
    void WaitForRxQueue(std::uint32_t minBytes, std::uint32_t maxMs);

    CClock& Clock() { return m_clock; }
    // The box that could not be opened, and why (CUsbXpress::OpenRefusal).
    SOpenRefusal OpenRefusal() { return m_usb.OpenRefusal(); }
    bool IsOpen() const { return m_hDevice.load() != INVALID_HANDLE; }

    std::atomic<UsbHandle> m_hDevice{INVALID_HANDLE};
    std::string m_strBusPath; // of the device last opened; empty when the bus does not tell
    std::uint32_t m_nNumDevices = 0;
    std::uint8_t m_rxBuf[RX_BUFFER_SIZE] = {};
    SBootInfo m_bootInfo;

private:
    // OpenBox for the box at `busPath` only, when that is not empty.
    bool OpenBoxAt(const std::string& busPath);
    bool TakeReply(std::uint32_t minBytes, SWaitLimit limit);

    CUsbXpress& m_usb;
    CClock& m_clock;
    std::string m_strKeptPath;
    bool m_bJumpTaken = false;
    bool m_bLeftInBootloader = false;
    std::set<std::string> m_passedOver; // bus paths
    std::set<std::string> m_answered;   // bus paths where a device sent bytes
};

} // namespace quarn
