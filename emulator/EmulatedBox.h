#pragma once
// A model of the programming box with an ESC behind it, behind the same
// interface as a real box. One model serves the tests, session-sim, the
// benchmarks and the demo, so a person and a test see the same device.
//
// The box runs either its application firmware (monitor commands, ESC
// pass-through, jump to the bootloader) or its page bootloader (identify,
// flash keys, page erase and write with a CRC, validation signature; each
// host write parsed on its own, a frame cut short dropped unanswered). The ESC
// has its own loader that stores acknowledged frames or records, and starts
// its application only over a complete image (EmulatedEsc.cpp). Replies
// become visible in the receive queue after a latency on the shared clock.
// Every host write is kept in a transcript; faults are injected by the index
// of the host write they hit (the first write ever made is 1).

#include "link/Clock.h"
#include "link/Protocol.h"
#include "link/UsbXpress.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarn {

struct SEmulatedDevice {
    std::string vendorId = BOX_VENDOR_ID; // as the library reports it
    std::string productId = BOX_PRODUCT_ID;
    bool failOpen = false;
    bool isBox = false;                              // the one device that is the modelled box
    std::string busPath;                             // where it sits on the bus, as sysfs names it; empty: not told
    std::string serial;                              // none by default, as many boxes have none
    EOpenRefusal openRefusal = EOpenRefusal::Failed; // why, when it fails to open
};

enum class EFault {
    NoReply,    // the device takes the write but its answer to it is lost
    ReplyByte,  // the first byte of the answer to the write is `byte` instead
    WriteError, // the write reports an error and nothing reaches the device
    ShortWrite, // one byte less is sent and reported written
    QueryError, // the next receive-queue query after the write fails
    ShortRead,  // the next read after the write takes one byte less than asked
    Unplug,     // the box is pulled out as the write is made
    CorruptCrc, // the page CRC sent after this write has its low byte inverted
    // The answer's bytes from `splitAt` on come `delayMicros` later: a reply
    // split across polls, or with a long delay one that comes after the
    // host's wait gave up (splitAt 0 delays all of it).
    SplitReply,
    // The ESC loses power as the write reaches it and restarts before it
    // takes the write: in its loader unless its image is complete.
    EscPowerLoss,
};

struct SFault {
    EFault kind = EFault::NoReply;
    std::uint64_t atWrite = 1;     // index of the host write, counted from 1
    std::uint8_t byte = 0;         // for ReplyByte
    std::size_t splitAt = 0;       // for SplitReply
    std::uint64_t delayMicros = 0; // for SplitReply
};

// How the ESC's loader takes vx frames. The record model is our reading of
// the file format (its lines are Intel HEX's), not a known fact about the
// device; `Any` lets a person try a file that the model refuses.
enum class EEscLoader {
    // One Intel HEX record per frame after the mark: count, address (2
    // bytes), type, data, checksum. A frame as long as its count says, whose
    // checksum is right, is taken; the end-of-file record (type 01) completes
    // the image, and nothing is taken after it.
    HexRecords,
    // Every frame that starts with the mark. It cannot tell the last one, so
    // the image counts as complete after each frame it takes.
    Any,
};

// Why the ESC's loader left a vx frame unanswered.
enum class EFrameRefusal {
    Length,   // not as long as its count says, or no mark
    Checksum, // its bytes after the mark do not sum to zero
    AfterEnd, // it came after the end-of-file record
};

struct SFrameRefusal {
    std::uint64_t frame = 0; // counted from 1 since the erase: the file's line
    EFrameRefusal reason = EFrameRefusal::Length;
};

struct SEmulatedBoxConfig {
    // Bytes 1 to 3 of the box's version reply (0xEE precedes them).
    std::array<std::uint8_t, 3> boxVersion = {0x46, 0x01, 0x26};
    bool startInBootloader = false;
    std::array<std::uint8_t, IDENTIFY_REPLY_SIZE> identifyReply
        = {0x02, 0x0C, 0x10, 0x01, 0x00, 0x00, 0x00, 0x3E, 0x00};

    bool escAttached = true;
    // False: the ESC holds an incomplete image at power-on, so its
    // application does not start and only its loader answers until a
    // complete image is loaded.
    bool escImageComplete = true;
    std::uint8_t escProbeReply = REPLY_ESC_PRESENT;
    // The whole answer to CMD_ESC_INFO: version bytes 0 to 3, protocol 4 to 6.
    std::vector<std::uint8_t> escInfo = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00};
    EEscLoader escLoader = EEscLoader::HexRecords;

    std::uint64_t replyLatencyMicros = 200; // from a write to its answer
    std::uint32_t escEraseMs = 40;          // ESC flash erase before its 0x01
    std::uint32_t restartMs = 300;          // box away after a jump or CMD_DONE
    std::uint64_t queryCostMicros = 20;     // time one queue query takes
    // The box's chip sends a reply in bulk packets of up to 64 bytes, each
    // a USB frame after the one before it.
    std::uint64_t packetGapMicros = 1000;
    bool earlyWake = true; // WaitForRxQueue ends when bytes are there
};

// A box whose ESC's loader takes binary records: its info reply names the
// record protocol `protocol` (bytes 4 to 6), with the version 01 02 03 04.
SEmulatedBoxConfig RecordEscConfig(const std::array<std::uint8_t, 3>& protocol = ESC_PROTOCOL_UPD1);

class CEmulatedBox final : public CUsbXpress {
public:
    explicit CEmulatedBox(CClock& clock, SEmulatedBoxConfig config = {});

    // CUsbXpress
    UsbStatus GetNumDevices(std::uint32_t& count) override;
    UsbStatus GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind) override;
    UsbStatus Open(std::uint32_t index, UsbHandle& handle) override;
    UsbStatus Close(UsbHandle handle) override;
    UsbStatus SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    // A read that asks for more bytes than have arrived waits for them up to
    // the read timeout, as the chip's driver does, and then takes what is there.
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;
    void WaitForRxQueue(UsbHandle handle, std::uint32_t minBytes, std::uint32_t maxMs) override;
    std::string BusPath(std::uint32_t index) override;
    std::string SerialNumber(std::uint32_t index) override;
    SOpenRefusal OpenRefusal() override;

    // The bus: by default a single device, the box. The list must hold
    // exactly one entry with isBox set.
    void SetDevices(std::vector<SEmulatedDevice> devices);
    void Unplug();
    void Plug();
    bool IsPresent();

    SEmulatedBoxConfig& Config() { return m_config; }
    void InjectFault(const SFault& fault);
    // Queues raw bytes as if the device had sent them unasked.
    void InjectRxBytes(const std::vector<std::uint8_t>& bytes);
    // When the oldest reply byte not yet read is due, on the box's clock;
    // false when none waits. Lets a harness wake exactly when a reply is due.
    bool NextReplyDue(std::uint64_t& dueMicros);

    std::uint64_t WriteCount();
    // Every host write as the host made it, failed ones included.
    std::vector<std::vector<std::uint8_t>> Transcript();

    bool InBootloader();
    // The box's application flash, FLASH_IMAGE_SIZE bytes, index = address.
    std::vector<std::uint8_t> BoxFlash();
    void SetBoxFlash(const std::vector<std::uint8_t>& flash);
    // Pages that received at least one half-page write, in ascending order.
    std::vector<std::uint32_t> WrittenPages();
    bool BoxSignatureValid();
    // Frames or records the ESC acknowledged since its last erase.
    std::vector<std::vector<std::uint8_t>> EscFlash();
    bool EscErased();
    // Whether the ESC's image ends with its end frame or record, so that
    // its application starts.
    bool EscImageComplete();
    // The first vx frame since the last erase that the ESC's loader refused
    // although the host wrote it whole.
    std::optional<SFrameRefusal> EscRefusal();
    // A bench: the ESC is taken off now, and `awayMs` later another one is
    // put on - a new ESC as the configuration describes one at power-on,
    // its version one higher in the last byte than the one before it.
    void SwapEsc(std::uint32_t awayMs);

private:
    struct SPendingByte {
        std::uint64_t due;
        std::uint8_t value;
    };
    enum class EEscState { Application, Loader, Receiving };
    // The faults armed for one write, as the write and its answer meet them.
    struct SWriteFaults {
        bool noReply = false;
        std::optional<std::uint8_t> replyByte; // the answer's first byte instead
        bool writeError = false;
        bool shortWrite = false;
        bool queryError = false;
        bool shortRead = false;
        bool unplug = false;
        bool corruptCrc = false;
        std::optional<SFault> split; // a SplitReply, with its splitAt and delayMicros
        bool escPowerLoss = false;
    };

    SWriteFaults FaultsOfWrite(std::uint64_t index) const;
    bool HandleValid(UsbHandle handle) const;
    bool IsOtherDeviceHandle(UsbHandle handle) const;
    bool BoxVisible() const;
    // The device at `index` among those visible now, or null.
    const SEmulatedDevice* VisibleDevice(std::uint32_t index) const;
    bool SignatureValidLocked() const;
    bool FlashWritable() const; // keys set and an application page selected
    bool EscUsesRecords() const;
    bool EscApplicationRuns() const;
    // The ESC starts anew (power-on, power loss, its loader handing over):
    // into its application over a complete image, else into its loader,
    // which waits for a new handshake.
    void EscRestart();
    // The ESC of a swap is put on once its time has come.
    void TakeSwappedEsc();
    void ResetBox(bool toBootloader, std::uint32_t awayMs);
    void Reply(std::vector<std::uint8_t> bytes, std::uint64_t delayMicros);
    void ApplicationReceive(const std::vector<std::uint8_t>& bytes);
    bool EscReceive(const std::vector<std::uint8_t>& bytes);
    void EscTakeVxFrame(const std::vector<std::uint8_t>& frame);
    void EscTakeUpdRecord(const std::vector<std::uint8_t>& record);
    void BootloaderReceive(const std::vector<std::uint8_t>& bytes);
    void BootloaderFrame(const std::vector<std::uint8_t>& frame);
    std::uint32_t QueuedNow(std::uint64_t now) const;

    std::mutex m_mutex;
    CClock& m_clock;
    SEmulatedBoxConfig m_config;
    std::vector<SEmulatedDevice> m_devices;
    SOpenRefusal m_refusal; // the device that failed to open most recently
    bool m_bPlugged = true;
    bool m_bBootloader = false;
    std::uint64_t m_nAwayUntil = 0;  // the box re-enumerates at this time
    std::uint64_t m_nGeneration = 0; // bumped by every reset: old handles die
    UsbHandle m_nOpenHandle = INVALID_HANDLE;
    std::uint64_t m_nHandleGeneration = 0;
    UsbHandle m_nNextHandle = 1;
    std::vector<UsbHandle> m_otherHandles; // open devices that are not the box

    std::deque<SPendingByte> m_rx;
    std::vector<SFault> m_faults;
    std::uint64_t m_nWrites = 0;
    bool m_bFailNextQuery = false;
    bool m_bShortNextRead = false;
    std::uint32_t m_nReadTimeoutMs = 0;
    SWriteFaults m_writeFaults; // of the write being handled; none between writes
    bool m_bCutShort = false;   // the write being handled lost bytes on the way
    std::vector<std::vector<std::uint8_t>> m_transcript;

    // Box bootloader
    std::vector<std::uint8_t> m_flash;
    std::uint8_t m_nSelectedPage = 0;
    std::array<std::uint8_t, 2> m_flashKeys = {0, 0};
    std::set<std::uint32_t> m_writtenPages;

    // ESC
    EEscState m_escState = EEscState::Application;
    bool m_bEscErased = false;
    bool m_bEscStarted = false; // the loader answered the start command
    bool m_bEscImageComplete = true;
    std::vector<std::vector<std::uint8_t>> m_escFlash;
    std::uint64_t m_nEscFrames = 0; // vx frames received since the erase
    std::optional<SFrameRefusal> m_escRefusal;
    std::optional<std::uint64_t> m_nEscSwapDue; // when the swapped-in ESC is put on
};

} // namespace quarn
