#pragma once
// Values on the command lines of the tools that drive the emulated box.

#include "emulator/EmulatedBox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// Hex digit pairs, e.g. "460126".
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text);
// A decimal number without sign.
std::optional<std::uint64_t> ParseCount(const std::string& text);
// KIND@N, N counted from 1; the kinds of FAULT_KINDS_USAGE.
std::optional<SFault> ParseFault(const std::string& text);

extern const char* const FAULT_KINDS_USAGE;

} // namespace quarn
