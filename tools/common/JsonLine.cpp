#include "common/JsonLine.h"

#include <cstdio>

namespace quarn {

namespace {
const char* IconName(EMessageIcon icon)
{
    switch (icon) {
    case EMessageIcon::Error:
        return "error";
    case EMessageIcon::Warning:
        return "warning";
    case EMessageIcon::None:
        break;
    }
    return "plain";
}
} // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c; // UTF-8 passes through
            }
        }
    }
    return out + "\"";
}

std::string HexDigits(const std::uint8_t* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string JsonMessage(const std::string& caption, const std::string& text, EMessageIcon icon)
{
    return std::string("{\"event\":\"message\",\"kind\":\"") + IconName(icon) + "\",\"caption\":" + JsonString(caption)
        + ",\"text\":" + JsonString(text) + "}";
}

} // namespace quarn
