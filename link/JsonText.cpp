#include "link/JsonText.h"

#include "link/HexText.h"

#include <cstdio>

namespace quarn {

namespace {
// The length of the well-formed UTF-8 sequence at `at`: 1 for ASCII, 2 to 4
// for a character beyond it, 0 for a byte that starts none (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut off).
std::size_t Utf8Length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's range, narrowed where the lead needs it
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return length;
}
} // namespace

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = Utf8Length(text, i);
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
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
            // A control character, or a byte that is no part of a UTF-8
            // sequence (a file name in Latin-1): the byte as the code point of
            // its value, so that every JSON reader takes the line.
            if (length == 0 || static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

bool ReadJsonString(std::string_view json, std::size_t& at, std::string& value)
{
    if (at >= json.size() || json[at] != '"')
        return false;
    std::size_t i = at + 1;
    value.clear();
    while (i < json.size()) {
        const char c = json[i++];
        if (c == '"') {
            at = i;
            return true;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (i >= json.size())
            return false;
        const char escaped = json[i++];
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            value += escaped;
            break;
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u': {
            // Only the bytes that JsonString escapes: \u0000 to \u00ff.
            const auto code = i + 4 <= json.size() ? HexBytes(json.substr(i, 4)) : std::nullopt;
            if (!code || (*code)[0] != 0)
                return false;
            value += char((*code)[1]);
            i += 4;
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

} // namespace quarn
