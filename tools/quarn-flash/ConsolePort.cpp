/*
 * Shows an update's bar position, bar text and message boxes on the output, and builds the command
 * line that loads a device again in repair mode. PrepareUpdate has to run before each update: it
 * clears the bar and the start tick left by the last one and keeps the file name that
 * RepairCommand puts into its text.
 */
#include "ConsolePort.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quarn {

namespace {
// The window's bar.
constexpr int BAR_LOWER = 0;
constexpr int BAR_UPPER = 100;

// The path as the shell reads it back, quoted when it has to be.
std::string ShellWord(const std::string& path)
{
    // An empty path is not plain, so it comes out as '' and still counts as one word. Taking each
    // character as unsigned keeps isalnum defined for bytes above 127.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("/._-+,:@").find(char(c)) != std::string_view::npos;
    });
    if (plain)
        return path;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes: each one closes the quoting, adds an
    // escaped quote and opens it again, so it's.vx becomes 'it'\''s.vx'.
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

std::string CConsolePort::RepairCommand(EUpdatedDevice device) const
{
    return std::string("quarn-flash --repair ") + (device == EUpdatedDevice::Esc ? "--esc " : "--box ")
        + (m_strFile.empty() ? std::string("FILE") : ShellWord(m_strFile));
}

std::string CConsolePort::WayBack(EUpdatedDevice device)
{
    const char* name = device == EUpdatedDevice::Esc ? "The ESC" : "The programming box";
    return std::string(name) + " may not start now. To load it again: " + RepairCommand(device);
}

void CConsolePort::PrepareUpdate(const std::string& file)
{
    m_strFile = file;
    m_startTick.reset();
    m_nPos = 0;
    m_strProgressText.clear();
}

std::optional<std::string> CConsolePort::ChooseFile(const std::string&, const std::string&) { return std::nullopt; }

void CConsolePort::ShowMessage(const std::string& text, EMessageIcon icon)
{
    m_output.Message(FLASH_CAPTION, text, icon);
}

std::optional<std::uint32_t> CConsolePort::UpdateMs() const
{
    // No start tick means no update time yet; progress lines then carry 0 ms.
    if (!m_startTick)
        return std::nullopt;
    return TicksSince(m_clock, *m_startTick);
}

void CConsolePort::GetProgressRange(int& lower, int& upper)
{
    lower = BAR_LOWER;
    upper = BAR_UPPER;
}

void CConsolePort::SetProgressPos(int pos)
{
    // Repeated positions and those outside 0 to 100 print nothing.
    if (pos < BAR_LOWER || pos > BAR_UPPER || pos == m_nPos)
        return;
    m_nPos = pos;
    m_output.Progress(m_nPos, m_strProgressText, UpdateMs().value_or(0));
}

void CConsolePort::SetProgressText(const std::string& text)
{
    if (text == m_strProgressText)
        return;
    m_strProgressText = text;
    m_output.Progress(m_nPos, m_strProgressText, UpdateMs().value_or(0));
}

} // namespace quarn
