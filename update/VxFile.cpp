/*
 * Cuts the text of a vx file into lines and turns each line into one binary frame: the mark, then
 * one byte per pair of digits. CheckVxText runs one line reader and one reused frame over the
 * whole text; CVxUpdate::Load later repeats the same two steps to send it. Lines are views into
 * the caller's bytes, which must outlive them, and a frame holds only its latest line.
 */
#include "update/VxFile.h"

#include "link/HexText.h"
#include "link/Protocol.h"

#include <cstdio>

namespace quarn {

namespace {

// A character as a person can read it in a message.
std::string Shown(char c)
{
    // Where char is signed, 0x80 would otherwise be widened to a negative int and print as
    // 0xFFFFFF80.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string("'") + c + "'";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", byte);
    return text;
}

} // namespace

std::string BadDigitFault(char character, std::size_t column)
{
    return Shown(character) + " in column " + std::to_string(column) + " is no upper-case hex digit";
}

bool CVxLines::Next(std::string_view& line)
{
    if (m_nAt >= m_text.size())
        return false;
    std::size_t end = m_text.find('\n', m_nAt);
    const bool terminated = end != std::string_view::npos;
    if (!terminated)
        end = m_text.size();
    line = m_text.substr(m_nAt, end - m_nAt);
    // A CR ending an unterminated last line stays, and Decode then refuses it as a bad digit.
    if (terminated && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    m_nAt = terminated ? end + 1 : end;
    return true;
}

bool CVxFrame::Refuse(EFault fault, std::size_t column, char character)
{
    // Decode may already have written part of the line to the buffer; size 0 keeps those bytes
    // from being used.
    m_nSize = 0;
    m_eFault = fault;
    m_nFaultColumn = column;
    m_cFault = character;
    return false;
}

bool CVxFrame::Decode(std::string_view line)
{
    m_nSize = 0;
    m_eFault = EFault::None;
    if (line.empty())
        return Refuse(EFault::EmptyLine);
    if (line[0] != ':')
        return Refuse(EFault::NoMark);
    // Bounds the unchecked writes below: 262143 characters make exactly 131072 bytes.
    if (line.size() > VX_MAX_LINE_LENGTH)
        return Refuse(EFault::TooLong);
    m_buffer[0] = FRAME_MARK;
    std::size_t size = 1;
    // A last digit without its pair is looked at too: a bad character says
    // more than the count of digits.
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = UpperHexDigitValue(line[i]);
        if (high < 0)
            return Refuse(EFault::BadDigit, i + 1, line[i]);
        // ":1A2" ends here, while ":1Ag" has already been refused for 'g' in column 4.
        if (i + 1 == line.size())
            return Refuse(EFault::OddDigits);
        const int low = UpperHexDigitValue(line[i + 1]);
        if (low < 0)
            return Refuse(EFault::BadDigit, i + 2, line[i + 1]);
        m_buffer[size++] = std::uint8_t(high * 16 + low);
    }
    m_nSize = std::uint32_t(size);
    return true;
}

std::string CVxFrame::Fault() const
{
    switch (m_eFault) {
    case EFault::None:
        break;
    case EFault::EmptyLine:
        return "an empty line";
    case EFault::NoMark:
        return "the line does not start with ':'";
    case EFault::TooLong:
        return "the line is longer than " + std::to_string(VX_MAX_LINE_LENGTH) + " characters";
    case EFault::BadDigit:
        return BadDigitFault(m_cFault, m_nFaultColumn);
    case EFault::OddDigits:
        return "an odd number of hex digits";
    }
    return {};
}

SVxFileCheck CheckVxText(std::span<const std::uint8_t> text)
{
    CVxLines lines(text);
    CVxFrame frame;
    std::string_view line;
    std::int64_t total = 0;
    std::uint64_t number = 0;
    while (lines.Next(line)) {
        ++number;
        if (!frame.Decode(line))
            return {EVxFileCheck::BadFormat, 0, number, frame.Fault()};
        // Counts the marks too, as Load does when it works out the percentage.
        total += frame.Size();
    }
    return {EVxFileCheck::Valid, total, 0, {}};
}

} // namespace quarn
