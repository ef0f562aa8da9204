#pragma once
// Values on the command lines of the tools that drive the emulated box.

#include "emulator/EmulatedBox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// Hex digit pairs and nothing else, e.g. "460126".
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text);
// A decimal number without sign, up to `max`.
std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t max);
// KIND@N, N counted from 1 up to 4294967295; the kinds that the usage of the
// emulated box's options lists.
std::optional<SFault> ParseFault(const std::string& text);

} // namespace quarn
