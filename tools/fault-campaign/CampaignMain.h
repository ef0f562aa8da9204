#pragma once
// The command line of a fault campaign, shared by the campaign on the virtual
// clock and the one over the real USB path: what sets them apart is where a
// run takes place and which faults make sense there.

#include "CampaignRun.h"
#include "FaultPlan.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace quarn::campaign {

struct SCampaignSetup {
    const char* name; // of the program, in its usage and its summary
    std::uint64_t defaultRuns;
    // A fresh bench for every run.
    std::function<std::unique_ptr<CRunBench>()> makeBench;
    // Runs drawn with a fault that does not apply are left out.
    std::function<bool(EFaultKind)> faultFits;
};

int RunCampaign(int argc, char** argv, const SCampaignSetup& setup);

} // namespace quarn::campaign
