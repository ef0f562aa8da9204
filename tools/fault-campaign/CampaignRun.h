#pragma once
// One run of the campaign as a user makes it: a fresh emulated box on its
// own virtual clock, the worker's cycles until the target is identified,
// SELECT, the file answered in the dialog, and the update in the worker's
// next cycle, followed by one more monitor cycle. What the user saw and what
// the device holds afterwards make the outcome.

#include "FaultPlan.h"
#include "UpdateFiles.h"

#include "emulator/ScriptedWindowPort.h"

#include <cstdint>
#include <random>
#include <vector>

namespace quarn::campaign {

struct SRunOutcome {
    bool identified = false;           // SELECT could be pressed
    std::vector<SPortEvent> messages;  // message boxes from the file choice on
    std::string progressText;          // the bar's text at the end
    bool controlsEnabled = false;      // EnableControls came after the file choice
    bool versionEmptied = false;       // the version field was emptied by the update
    std::uint64_t writes = 0;          // host writes from the file choice on
    std::uint64_t updateMicros = 0;    // virtual time of the cycle that ran the update
    bool deviceHoldsFile = false;      // the ESC or the box holds exactly the file
};

// `random` supplies the box's old firmware, which a box update must replace.
SRunOutcome RunOnce(const SRunPlan& plan, const SUpdateFile& file, std::mt19937_64& random);

} // namespace quarn::campaign
