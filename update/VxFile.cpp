#include "update/VxFile.h"

#include "link/Protocol.h"
#include "update/RegularFile.h"

namespace quarn {

namespace {

// A valid line, the CR before its LF, and one character more: enough to tell
// every longer line from a valid one.
constexpr std::size_t LINE_KEEP = VX_MAX_LINE_LENGTH + 2;

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

CVxLineReader::~CVxLineReader()
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

bool CVxLineReader::Open(const std::string& path)
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
    m_pFile = OpenRegularFileStream(path);
    m_bFailed = false;
    return m_pFile != nullptr;
}

bool CVxLineReader::ReadLine(std::string& line)
{
    line.clear();
    if (m_pFile == nullptr || m_bFailed)
        return false;
    bool started = false;
    bool cut = false;
    for (;;) {
        const int c = std::getc(m_pFile);
        if (c == EOF) {
            if (std::ferror(m_pFile)) {
                m_bFailed = true;
                return false;
            }
            return started;
        }
        started = true;
        if (c == '\n') {
            if (!cut && !line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        if (line.size() < LINE_KEEP)
            line.push_back(char(c));
        else
            cut = true;
    }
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
        const int high = HexDigitValue(line[i]);
        const int low = HexDigitValue(line[i + 1]);
        if (high < 0 || low < 0)
            return false;
        m_buffer[size++] = std::uint8_t(high * 16 + low);
    }
    m_nSize = std::uint32_t(size);
    return true;
}

SVxFileCheck CheckVxFile(const std::string& path)
{
    CVxLineReader reader;
    if (!reader.Open(path))
        return {EVxFileCheck::Unreadable, 0};
    CVxFrame frame;
    std::string line;
    std::int64_t total = 0;
    while (reader.ReadLine(line)) {
        if (!frame.Decode(line))
            return {EVxFileCheck::BadFormat, 0};
        total += frame.Size();
    }
    if (reader.Failed())
        return {EVxFileCheck::Unreadable, 0};
    return {EVxFileCheck::Valid, total};
}

} // namespace quarn
