#pragma once
// Everything an ESC update test needs: the emulated box with its ESC on the
// virtual clock, a scripted window, a session with the box open, and a
// folder for the update files. The USB calls pass
// through a tap, so a test can act between two host writes (change the file
// between the two passes, make the ESC answer late) and count the queue polls
// of a wait.

#include "emulator/EmulatedBox.h"
#include "emulator/ForwardingUsb.h"
#include "emulator/ScriptedWindowPort.h"
#include "emulator/TempFolder.h"
#include "monitor/Session.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quarn::test {

using Bytes = std::vector<std::uint8_t>;

class CUsbTap final : public CForwardingUsb {
public:
    explicit CUsbTap(CEmulatedBox& box) : CForwardingUsb(box), m_box(box) {}

    UsbStatus Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count,
                    std::uint32_t& written) override;
    UsbStatus CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus) override;
    UsbStatus Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read) override;

    // Called after each host write with its index (the first write is 1).
    std::function<void(std::uint64_t)> m_afterWrite;
    // Called before each queue poll with its number since the latest write.
    std::function<void(std::uint64_t)> m_beforePoll;
    // Called after each read that took bytes.
    std::function<void()> m_afterRead;
    // Queue polls since the latest host write.
    std::uint64_t m_nPollsSinceWrite = 0;

private:
    CEmulatedBox& m_box;
};

struct SOutcome {
    std::vector<SPortEvent> messages;
    bool versionEmptied = false;
};

class CEscRig {
public:
    explicit CEscRig(SEmulatedBoxConfig config = {}, bool openBox = true);

    // Answers the file dialog with `path` and runs one update.
    SOutcome RunVx(const std::string& path);
    SOutcome RunUpd(const std::string& path);

    // Host writes from `first` on (1 is the first write).
    std::vector<Bytes> WritesFrom(std::uint64_t first);
    // Texts the bar showed, each change once, in order.
    std::vector<std::string> ProgressTexts() const;
    // Positions the bar took, in order.
    std::vector<int> ProgressPositions() const;

    CVirtualClock m_clock;
    CEmulatedBox m_box;
    CUsbTap m_tap;
    CScriptedWindowPort m_port;
    CSession m_session;
    CTempFolder m_files;

private:
    SOutcome Outcome() const;
};

// Writes of the handshake, start and erase that open every ESC update.
constexpr std::uint64_t WRITE_HANDSHAKE = 1;
constexpr std::uint64_t WRITE_START = 2;
constexpr std::uint64_t WRITE_ERASE = 3;
constexpr std::uint64_t WRITE_FIRST_DATA = 4;

constexpr char LOADED[] = "Successfully Loaded File";

// A successful run: no box, the closing text, the version text emptied and
// the refresh of the version asked for.
void ExpectLoaded(CEscRig& rig, const SOutcome& outcome);
void ExpectOneMessage(const SOutcome& outcome, const std::string& text, EMessageIcon icon);

} // namespace quarn::test
