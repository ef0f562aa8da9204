#pragma once
// The invariant that matters to a user, judged after every run: the bar
// reads "Successfully Loaded File" without a message box only when the
// device holds exactly the file; every other end shows the failure box (or,
// for the box's programming, the reason and the closing box) that the update
// procedure defines for a valid file; the controls come back; the run stays
// within the waits that the procedure allows; afterwards the monitor shows
// an ESC as running only when its image is complete, and after a success it
// shows it again. The box's own image chosen for the ESC, in any form, is
// refused before the first write.

#include "CampaignRun.h"
#include "FaultPlan.h"
#include "UpdateFiles.h"

#include <string>
#include <vector>

namespace quarn::campaign {

enum class EVerdict {
    Success,         // success shown, device holds the file
    ReportedFailure, // failure shown, device does not hold the file
    FalseSuccess,    // success shown, device does not hold the file
    FalseFailure,    // failure shown, yet the device holds the file
};
constexpr std::size_t VERDICT_COUNT = std::size_t(EVerdict::FalseFailure) + 1;

struct SJudgement {
    EVerdict verdict = EVerdict::ReportedFailure;
    // Broken rules other than a false success, one text each.
    std::vector<std::string> problems;
};

SJudgement Judge(const SRunPlan& plan, const SUpdateFile& file, const SRunOutcome& outcome);

} // namespace quarn::campaign
