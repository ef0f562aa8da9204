#pragma once
// The command line of quarn-flash.

#include "common/EmulatedOptions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

enum class EFlashAction { Help, Version, Info, Esc, Box, Check, List };

struct SFlashOptions {
    EFlashAction action = EFlashAction::Help;
    std::string file; // for Esc, Box and Check
    bool repair = false;
    bool repeat = false; // --repeat: a bench of ESCs, one after another
    bool json = false;
    int verbosity = 0;  // -v: each step at the USB seam; -vv: libusb's own account too
    bool quiet = false; // -q: only the result and what went wrong
    std::uint32_t waitSeconds = 10;
    std::string device;     // --device: the box at this bus path or with this serial number
    std::string traceFile;  // every USB call of the run, recorded there
    std::string replayFile; // the box answers as this trace did

    // The emulated box instead of the USB bus, and how it behaves.
    bool emulated = false;
    bool virtualClock = false; // the emulated or replayed box's latencies and every wait pass without real time
    SEmulatedOptions emulation;
    // --swap-escs: after each ESC of a bench, the emulated ESC is swapped for
    // a new one, this many times.
    std::uint32_t escSwaps = 0;
    // --swap-off-ms: how long the bench is without an ESC during a swap.
    std::uint32_t escSwapOffMs = 2000;
};

// Parses argv; on a bad command line returns nothing and fills `error`.
std::optional<SFlashOptions> ParseFlashOptions(int argc, char** argv, std::string& error);

// --help: every option, the exit status and an example.
std::string FlashUsage();

// --version: the program's name and the version of the package it came in.
std::string FlashVersion();

} // namespace quarn
