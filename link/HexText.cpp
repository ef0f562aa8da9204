/*
 * Bytes become digits by table lookup, the high four bits first, and digits become bytes through
 * the two digit readers. Their -1 for a character that is no digit makes HexBytes drop the whole
 * result.
 */
#include "link/HexText.h"

namespace quarn {

namespace {
constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";
constexpr char LOWER_DIGITS[] = "0123456789abcdef";
} // namespace

int UpperHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int HexDigitValue(char c)
{
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Only lower case is handled above, which keeps the upper-case reader strict for its direct
    // callers.
    return UpperHexDigitValue(c);
}

void AppendUpperHex(std::string& text, std::uint8_t value)
{
    text += UPPER_DIGITS[value >> 4];
    text += UPPER_DIGITS[value & 0x0F];
}

std::string HexText(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += LOWER_DIGITS[bytes[i] >> 4];
        text += LOWER_DIGITS[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text)
{
    // An even length also keeps `text[i + 1]` below in range. Empty text passes and gives an empty
    // vector, not nullopt.
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "4f" gives 4 * 16 + 15 = 79.
        bytes.push_back(std::uint8_t(high * 16 + low));
    }
    return bytes;
}

} // namespace quarn
