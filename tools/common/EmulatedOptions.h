#pragma once
// The options that set up the emulated box, the same in every program that
// runs against it (quarn-flash, session-sim, the demo): an option added here
// works in all of them.

#include "emulator/EmulatedBox.h"

#include <getopt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

// A real box takes a millisecond or two to pass an answer on; with it a vx
// update takes a few seconds, long enough to watch the bar.
constexpr std::uint64_t REAL_BOX_LATENCY_MICROS = 1500;

struct SEmulatedOptions {
    SEmulatedBoxConfig box;
    std::vector<SFault> faults; // write indexes counted from the update's first write
    bool noBox = false;         // no box is plugged in at the start
    std::string firstGiven;     // the first of these options on the command line
};

// getopt_long codes from here on are the emulated box's; a program numbers
// its own options below.
constexpr int EMULATED_OPTION_CODES = 0x1000;

enum class EOptionTaken { NotEmulated, Taken, Refused };

// Appends the emulated box's options to a getopt_long table.
void AddEmulatedOptions(std::vector<option>& table);

// One option as getopt_long returned it; `value` is null when its value is
// missing; `typed` the name the user wrote, when known. Refused fills `error`.
EOptionTaken TakeEmulatedOption(int code, const char* value, SEmulatedOptions& options, std::string& error,
                                const char* typed = nullptr);

// The faults, counted from the next host write on: armed when the update
// has its file, as its first write follows.
void ArmFaults(CEmulatedBox& box, const std::vector<SFault>& faults);

// One line per option, and the fault kinds.
extern const char* const EMULATED_OPTIONS_USAGE;

} // namespace quarn
