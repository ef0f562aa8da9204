#pragma once
// Command line of session-sim.

#include "emulator/EmulatedBox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

struct SSimOptions {
    std::uint8_t target = 0;
    bool repair = false;
    bool transcript = false;
    bool cancel = false;
    std::optional<std::string> file;
    std::uint32_t cycles = 20;
    std::uint32_t afterCycles = 1; // monitor cycles run after the update
    std::vector<SFault> faults;    // write indexes counted from the update's first write
    SEmulatedBoxConfig box;
};

// Parses argv; on a bad argument returns nothing and fills `error`.
std::optional<SSimOptions> ParseSimOptions(int argc, char** argv, std::string& error);

extern const char* const SIM_USAGE;

} // namespace quarn
