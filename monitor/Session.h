#pragma once
// The session: every field the monitor and the updates share, the link to the
// box, and the worker thread that runs the 300 ms monitor cycle and the
// updates. The window owns one session for the whole run; its handlers only
// leave the user's choices in the session's atomic fields, through its
// methods, and the worker reads them at its next step.

#include "link/BoxLink.h"
#include "link/WindowPort.h"
#include "update/FileInMemory.h"
#include "update/UpdateContext.h"
#include "update/UpdateGate.h"
#include "update/UpdateKind.h"
#include "update/UpdateOutcome.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quarn {

constexpr std::uint8_t TARGET_NONE = 0;
constexpr std::uint8_t TARGET_BOX = 1;
constexpr std::uint8_t TARGET_ESC = 2;

// The device that a target code names, and the target code of the device
// that takes updates of `kind`.
constexpr EUpdatedDevice DeviceOfTarget(std::uint8_t target)
{
    return target == TARGET_BOX ? EUpdatedDevice::Box : EUpdatedDevice::Esc;
}
constexpr std::uint8_t TargetOf(EUpdateKind kind)
{
    return UpdateKindOf(kind).device == EUpdatedDevice::Box ? TARGET_BOX : TARGET_ESC;
}

constexpr std::uint8_t LINK_NONE = 0;       // no box
constexpr std::uint8_t LINK_BOX_OPEN = 1;   // box open, target not identified
constexpr std::uint8_t LINK_IDENTIFIED = 2; // target identified, version text valid
constexpr std::uint8_t LINK_REQUEST_NONE = 3;

// m_nEscProtocol: the update procedure the ESC's info reply asks for.
constexpr std::uint8_t ESC_PROTOCOL_RECORDS_0 = 0; // records, protocol bytes 11 84 61
constexpr std::uint8_t ESC_PROTOCOL_RECORDS_1 = 1; // records, protocol bytes 11 85 85
constexpr std::uint8_t ESC_PROTOCOL_VX = 2;

constexpr std::uint32_t MONITOR_CYCLE_MS = 300;

// How the worker paces its cycles. The window keeps the 300 ms cycle all
// along. A program that acts as soon as the target is identified
// (quarn-flash) runs the cycles back to back while a box is open, so that
// identification takes no pauses; without a box the 300 ms pause stays, so
// that looking for one does not keep a core busy. So it does in REPAIR MODE
// while no ESC loader answers the handshake: each such cycle is a box check
// and the handshake's six attempts, about 50 ms of waits, and back to back
// they would keep waking the process for an ESC that is not there.
enum class ECyclePace { Window, BackToBack };

// SelectCheck.h: why SELECT was refused.
enum class ESelectReason;

// The watch over a loaded device's restart, as the window sees it.
enum class ERestartWatch {
    Idle,     // not armed, or the device was seen again, or the user moved on
    Watching, // the device has yet to be identified again
    NotBack,  // it was not, and the user has been told
};

class CSession final : public CUpdateGate {
public:
    CSession(CUsbXpress& usb, CClock& clock, CWindowPort& port);
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // Worker thread: started by the window as its last initialisation step;
    // StopWorker clears m_bRunning, waits for the worker without a time limit
    // and then closes the box.
    void StartWorker();
    void StopWorker();
    int WorkerProc();
    // One turn of the worker loop: a monitor step, then either the requested
    // update or the pause that pads the cycle to 300 ms (see ECyclePace).
    void WorkerCycle();
    void SetCyclePace(ECyclePace pace) { m_ePace = pace; }

    void MonitorCycle();
    // The update that fits the target and the ESC's protocol; its outcome is
    // kept for LastOutcome.
    SUpdateOutcome RunUpdate();
    // What RunUpdate starts now: the box's HEX update, or the one the ESC's
    // info reply asks for; nothing without a target.
    std::optional<EUpdateKind> UpdateKind() const;
    // The next update loads `file`, read and checked by the caller, in place
    // of asking the window for one (quarn-flash and its bench); `onTaken` is
    // called as the update takes it, before its first write.
    void GiveFile(SFileInMemory file, std::function<void()> onTaken = {});
    SUpdateOutcome LastOutcome() const;
    // Link state 2 belongs to `target` and `repair`, and no request of the
    // window's has yet to lower it: what SELECT and the update rest on.
    bool IsIdentifiedFor(std::uint8_t target, bool repair) const;
    // Pressing SELECT, on the window's thread: CheckSelect's checks, whose
    // refusal is kept as the last outcome and returned. When they pass,
    // `accepted` runs (the window clears its bar and disables its controls)
    // and then, as the last step, the update is requested for the worker.
    ESelectReason Select(const std::function<void()>& accepted = {});
    // From an accepted SELECT until the worker has returned from the update.
    bool IsUpdateRequested() const { return m_bStartUpdate != 0; }
    ERestartWatch RestartWatch() const { return m_eRestartWatch; }
    // The box's application did not answer, its bootloader did: neither
    // target is reached until its firmware is loaded in REPAIR MODE.
    bool BoxAnswersOnlyInBootloader() const { return m_bBootloaderOnly != 0; }
    bool ConfirmDevice(EUpdateKind kind) override;
    std::string RestartBox() override;
    void DropLink();
    void PostLinkState(int code);

    // Identification (Probes.cpp).
    void ProbeBox();
    void ProbeEsc();
    void ProbeEscRepair();
    bool QueryEscProtocol();

    std::string VersionText() const;

    // What the window's handlers do to the session. Both run on the window's
    // thread and only leave requests that the worker takes at its next step.
    // A click on the target already chosen changes nothing (false).
    bool SelectTarget(std::uint8_t target);
    void RepairToggled();
    // The device is identified afresh at the worker's next step: after an
    // update, to show what it runs now.
    void RequestIdentification();
    // After a file was loaded in normal mode, the worker waits up to
    // `limitMs` for the device to be identified again with its new firmware;
    // when it is not, the window is told, with the way back. 0: no watch
    // (quarn-flash waits and advises on its own).
    void WatchRestarts(std::uint32_t limitMs) { m_nRestartLimitMs = limitMs; }

    CBoxLink& Link() { return m_link; }
    CWindowPort& Port() { return m_port; }
    CClock& Clock() { return m_link.Clock(); }
    // What the update procedures get of the session.
    SUpdateContext UpdateContext() { return {m_link, m_port, *this, m_hexImage, m_bRefreshVersion}; }

    // The device chosen and how far the monitor has come with it; any thread
    // may read them.
    std::uint8_t Target() const { return m_nTarget; }
    std::uint8_t LinkState() const { return m_nLinkState; }
    // The box's version is below the minimum that an ESC update needs.
    bool IsBoxTooOld() const { return m_bBoxTooOld != 0; }
    // The update procedure that the ESC's last info reply asked for. The
    // worker's own: read it on the worker's thread, or while no worker runs.
    std::uint8_t EscProtocol() const { return m_nEscProtocol; }

private:
    // Puts a session into a state for a test (tests/session/SessionTestAccess.h).
    friend class CSessionTestAccess;

    void TakeOverRequest();
    bool ChoiceIs(std::uint8_t target, bool repair);
    void BootloaderCheck();
    // Sets link state 2 with `text` for the probe of `target` in `repair`
    // mode, unless the user chose something else while the probe ran.
    void PublishVersion(const std::string& text, std::uint8_t target, bool repair);
    bool BoxCheck();
    // The version text of the box's version reply in the receive buffer.
    std::string BoxVersionText() const;
    void ApplyMinimumVersion();
    void RecoverBox();
    void ProbeEscPhase(bool repair);
    // QueryEscProtocol from the info command on, without the wait for late
    // bytes before it.
    bool AskEscInfo();
    // Asks the device again who it is, as the monitor's probe of `target` in
    // `repair` mode does, and compares the answer with what is shown.
    bool IdentifiesAgain(std::uint8_t target, bool repair);
    // The identification no longer holds: the monitor starts it afresh.
    void WithdrawIdentification();
    void ArmRestartWatch(const SUpdateOutcome& outcome);
    void CheckRestart();

    // Fields shared with the window thread.
    std::atomic<std::uint8_t> m_nTarget{TARGET_NONE};
    std::atomic<std::uint8_t> m_nLinkState{LINK_NONE};
    std::atomic<std::uint8_t> m_nLinkStateRequest{LINK_REQUEST_NONE};
    std::atomic<std::uint8_t> m_nProbePhase{0};
    std::atomic<std::uint32_t> m_bBoxTooOld{0};
    std::atomic<std::uint32_t> m_bRunning{1};
    // The choice that link state 2 and the version text belong to.
    std::atomic<std::uint8_t> m_nIdentifiedTarget{TARGET_NONE};
    std::atomic<bool> m_bIdentifiedRepair{false};
    // Worker-only fields.
    std::uint8_t m_bBoxOpen = 0;
    std::uint32_t m_nFailCount = 0;
    std::uint8_t m_nEscProtocol = ESC_PROTOCOL_VX;
    std::uint32_t m_bRefreshVersion = 0;
    CHexImage m_hexImage; // the box firmware image of the latest box update
    ECyclePace m_ePace = ECyclePace::Window;

    CBoxLink m_link;
    CWindowPort& m_port;
    mutable std::mutex m_versionMutex;
    std::string m_strVersion;
    mutable std::mutex m_outcomeMutex;
    SUpdateOutcome m_lastOutcome;
    std::uint32_t m_nRestartLimitMs = 0;
    std::uint8_t m_nRestartTarget = TARGET_NONE; // the device loaded; none: no watch
    std::uint32_t m_nRestartStart = 0;           // tick of the load's end
    std::atomic<ERestartWatch> m_eRestartWatch{ERestartWatch::Idle};
    std::atomic<std::uint32_t> m_bStartUpdate{0};
    std::atomic<std::uint32_t> m_bBootloaderOnly{0};
    std::optional<SFileInMemory> m_givenFile; // for the next update only
    std::function<void()> m_onGivenFileTaken;
    std::unique_ptr<std::thread> m_pWorker;
    // This cycle's REPAIR MODE probe made the handshake and no loader
    // answered (see ECyclePace).
    bool m_bHandshakeUnanswered = false;
};

// "%X%02X%02X%02d" of the four version bytes.
std::string FormatVersion(const std::uint8_t bytes[4]);

} // namespace quarn
