#pragma once
// One JSON object per line on standard output: the pieces that session-sim
// and quarn-flash print their events with, so both speak the same shape.

#include "link/WindowPort.h"

#include <cstdint>
#include <string>

namespace quarn {

// A JSON string for any bytes: UTF-8 passes through; a byte that is not
// UTF-8 becomes \u00XX, the code point of its value, as Latin-1 reads it.
std::string JsonString(const std::string& text);
std::string HexDigits(const std::uint8_t* bytes, std::size_t count);
// {"event":"message","kind":...,"caption":...,"text":...}: a message box,
// its icon as "error", "warning" or "plain".
std::string JsonMessage(const std::string& caption, const std::string& text, EMessageIcon icon);

} // namespace quarn
