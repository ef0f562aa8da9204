#pragma once
// Hex text, with one set of rules for the whole program: a byte is two
// digits, the high half first. The update files (vx lines, Intel HEX
// records) are written and read with upper-case digits only, as the devices'
// loaders take them; the trace, the JSON lines and the command line write
// lower case and read either.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// 0 to 15 for '0'-'9' and 'A'-'F', the digits of the update files; -1 for
// any other character, lower-case letters included.
int UpperHexDigitValue(char c);
// 0 to 15 for a hex digit of either case; -1 for any other character.
int HexDigitValue(char c);

// The two upper-case digits of `value`, as the update files write a byte.
void AppendUpperHex(std::string& text, std::uint8_t value);
// Lower-case digit pairs, as the trace and the JSON lines write bytes.
std::string HexText(const std::uint8_t* bytes, std::size_t count);
// Digit pairs of either case, back to bytes; nothing when the text is not
// whole pairs of digits.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text);

} // namespace quarn
