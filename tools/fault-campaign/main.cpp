// fault-campaign: the campaign against the emulated box on the virtual
// clock, with every kind of fault.

#include "CampaignMain.h"

using namespace quarn::campaign;

int main(int argc, char** argv)
{
    const SCampaignSetup setup
        = {"fault-campaign", 2000, [] { return std::make_unique<CVirtualBench>(); }, [](EFaultKind) { return true; }};
    return RunCampaign(argc, argv, setup);
}
