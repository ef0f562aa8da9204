#pragma once
// One run of the campaign as a user makes it: a fresh emulated box on its
// own virtual clock, the worker's cycles until the target is identified,
// SELECT, the file answered in the dialog, and the update in the worker's
// next cycle, followed by a few monitor cycles. What the user saw and what
// the device holds afterwards make the outcome.

#include "FaultPlan.h"
#include "UpdateFiles.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/Clock.h"
#include "link/UsbXpress.h"

#include "update/UpdateOutcome.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace quarn {
class CSession;
}

namespace quarn::campaign {

struct SRunOutcome {
    bool identified = false;          // SELECT could be pressed
    SUpdateOutcome update;            // what the update returned
    std::vector<SPortEvent> messages; // message boxes from the file choice on
    std::string progressText;         // the bar's text at the end
    bool controlsEnabled = false;     // EnableControls came after the file choice
    bool versionEmptied = false;      // the version field was emptied by the update
    std::uint64_t writes = 0;         // host writes from the file choice on
    std::uint64_t updateMicros = 0;   // virtual time of the cycle that ran the update
    bool deviceHoldsFile = false;     // the ESC or the box holds exactly the file
    // After the monitor's cycles that follow the update: the ESC lamp green
    // with a version, and whether the ESC's image lets its application start.
    bool escShownAfter = false;
    bool escImageComplete = false;
    bool deviceTouched = false; // the ESC was erased, or a box page written
    // A quarn-flash run (a wait that runs out): its exit status, whether it
    // advised a REPAIR MODE load, whether it sent only the identification
    // queries (and the box's way back out of the bootloader it was sent to)
    // once its wait had run out, and whether it left the box in its
    // bootloader.
    std::optional<int> flashExit;
    bool advisedRepair = false;
    bool onlyLookedAfterTheWait = true;
    bool boxLeftInBootloader = false;
};

// How the session reaches the run's box. It is made after the box and
// goes before it, once the session has gone.
class CRunConnection {
public:
    virtual ~CRunConnection() = default;
    virtual CUsbXpress& Usb() = 0;
    // After the run's last cycle, while the session still lives.
    virtual void AfterRun(CSession&) { }
};

// Where a run takes place: its clock, and what stands between the session
// and the box. The plain bench is the emulated box itself on a virtual clock.
class CRunBench {
public:
    virtual ~CRunBench() = default;
    virtual CClock& Clock() = 0;
    virtual std::unique_ptr<CRunConnection> Connect(CEmulatedBox& box) = 0;
};

class CVirtualBench final : public CRunBench {
public:
    CClock& Clock() override { return m_clock; }
    std::unique_ptr<CRunConnection> Connect(CEmulatedBox& box) override;

private:
    CVirtualClock m_clock;
};

// Every page the file fills, up to the signature page, as in the image; the
// signature's two bytes hold the signature instead.
bool BoxHoldsImage(CEmulatedBox& box, const SUpdateFile& file);

// `random` supplies the box's old firmware, which a box update must replace.
SRunOutcome RunOnce(const SRunPlan& plan, const SUpdateFile& file, std::mt19937_64& random, CRunBench& bench);

} // namespace quarn::campaign
