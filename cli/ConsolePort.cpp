#include "ConsolePort.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quarn {

namespace {
// The window's bar.
constexpr int BAR_LOWER = 0;
constexpr int BAR_UPPER = 100;

// "101%" over a bar whose end is 100.
bool IsPercentBeyond(const std::string& text, int upper)
{
    if (text.size() < 2 || text.back() != '%' || text.size() > 8)
        return false;
    const std::string digits = text.substr(0, text.size() - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    return std::stoi(digits) > upper;
}

// The path as the shell reads it back, quoted when it has to be.
std::string ShellWord(const std::string& path)
{
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("/._-+,:@").find(char(c)) != std::string_view::npos;
    });
    if (plain)
        return path;
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

std::string CConsolePort::RepairCommand(EUpdatedDevice device, bool bRunsFile) const
{
    return std::string("quarn-flash --repair ") + (device == EUpdatedDevice::Esc ? "--esc " : "--box ")
        + (m_strFile.empty() || !bRunsFile ? std::string("FILE") : ShellWord(m_strFile));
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
    m_nToldPos = 0;
    m_strToldText.clear();
}

std::optional<std::string> CConsolePort::ChooseFile(const std::string&, const std::string&) { return std::nullopt; }

void CConsolePort::ShowMessage(const std::string& text, EMessageIcon icon)
{
    m_output.Message(FLASH_CAPTION, text, icon);
}

std::optional<std::uint32_t> CConsolePort::UpdateMs() const
{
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
    // Told with the text that every procedure sets right after it: one
    // event per step of the bar, not one with the new position and the old text.
    if (pos >= BAR_LOWER && pos <= BAR_UPPER)
        m_nPos = pos;
}

void CConsolePort::SetProgressText(const std::string& text)
{
    m_strProgressText = text;
    // The ESC procedures count the file's bytes and may write "101%" over a
    // bar that stays where it was: the bar has not moved, nothing to tell.
    if (IsPercentBeyond(text, BAR_UPPER) || (m_nPos == m_nToldPos && text == m_strToldText))
        return;
    m_nToldPos = m_nPos;
    m_strToldText = text;
    m_output.Progress(m_nPos, m_strProgressText, UpdateMs().value_or(0));
}

} // namespace quarn
