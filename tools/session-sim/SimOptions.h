#pragma once
// Command line of session-sim.

#include "common/EmulatedOptions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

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
};

// Parses argv; on a bad argument returns nothing and fills `error`.
std::optional<SSimOptions> ParseSimOptions(int argc, char** argv, std::string& error);

// --help: every option.
std::string SimUsage();

} // namespace quarn
