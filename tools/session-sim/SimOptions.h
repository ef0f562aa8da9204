#pragma once
// Command line of session-sim.

#include "common/EmulatedOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// A user's move between two worker cycles, from --step.
struct SSimStep {
    enum class EKind { Target, Repair, Select, Cycle };
    EKind kind = EKind::Cycle;
    std::uint32_t value = 1; // the target, REPAIR MODE on (1) or off (0), or the number of cycles
};

struct SSimOptions {
    bool help = false;
    std::uint8_t target = 0;
    bool repair = false;
    bool transcript = false;
    bool cancel = false;
    std::optional<std::string> file;
    std::uint32_t cycles = 20;
    std::uint32_t afterCycles = 1; // monitor cycles run after the update
    SEmulatedOptions emulation;
    // With steps, SELECT is pressed only by a step, never by itself.
    std::vector<SSimStep> steps;
};

// Parses argv; on a bad argument returns nothing and fills `error`.
std::optional<SSimOptions> ParseSimOptions(int argc, char** argv, std::string& error);

// --help: every option.
std::string SimUsage();

} // namespace quarn
