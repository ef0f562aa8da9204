#pragma once
// One JSON object per line on standard output.

#include <cstdint>
#include <string>

namespace quarn {

std::string JsonString(const std::string& text);
std::string HexDigits(const std::uint8_t* bytes, std::size_t count);

} // namespace quarn
