#include "update/VxFile.h"

#include "link/HexText.h"
#include "link/Protocol.h"

namespace quarn {

bool CVxLines::Next(std::string_view& line)
{
    if (m_nAt >= m_text.size())
        return false;
    std::size_t end = m_text.find('\n', m_nAt);
    const bool terminated = end != std::string_view::npos;
    if (!terminated)
        end = m_text.size();
    line = m_text.substr(m_nAt, end - m_nAt);
    if (terminated && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    m_nAt = terminated ? end + 1 : end;
    return true;
}

bool CVxFrame::Decode(std::string_view line)
{
    m_nSize = 0;
    // Lines of ':' and whole digit pairs have an odd length.
    if (line.empty() || line[0] != ':' || line.size() % 2 == 0 || line.size() > VX_MAX_LINE_LENGTH)
        return false;
    m_buffer[0] = FRAME_MARK;
    std::size_t size = 1;
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = UpperHexDigitValue(line[i]);
        const int low = UpperHexDigitValue(line[i + 1]);
        if (high < 0 || low < 0)
            return false;
        m_buffer[size++] = std::uint8_t(high * 16 + low);
    }
    m_nSize = std::uint32_t(size);
    return true;
}

SVxFileCheck CheckVxText(std::span<const std::uint8_t> text)
{
    CVxLines lines(text);
    CVxFrame frame;
    std::string_view line;
    std::int64_t total = 0;
    while (lines.Next(line)) {
        if (!frame.Decode(line))
            return {EVxFileCheck::BadFormat, 0};
        total += frame.Size();
    }
    return {EVxFileCheck::Valid, total};
}

} // namespace quarn
