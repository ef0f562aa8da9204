#include "ConsolePort.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quarn {

namespace {
// The window's bar.
constexpr int BAR_LOWER = 0;
constexpr int BAR_UPPER = 100;

// The pattern of the filter's first entry: "Update Files (*.vx)|*.vx|..." gives "*.vx".
std::string FirstPattern(const std::string& filter)
{
    const std::size_t start = filter.find('|');
    if (start == std::string::npos)
        return {};
    const std::size_t end = filter.find('|', start + 1);
    return filter.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "*.vx" against the file's name, in either case, as the dialog lists files.
bool MatchesPattern(const std::string& file, const std::string& pattern)
{
    if (pattern.rfind("*.", 0) != 0)
        return true;
    const std::string suffix = Lower(pattern.substr(1));
    const std::string name = Lower(file);
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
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

void CConsolePort::PrepareUpdate(const std::string& file, const std::string& given, std::function<void()> onChosen)
{
    m_strFile = file;
    m_strGiven = given;
    m_onChosen = std::move(onChosen);
    m_startTick.reset();
    m_bFileGiven = false;
    m_strRefusedPattern.clear();
    m_nPos = 0;
    m_strProgressText.clear();
}

std::optional<std::string> CConsolePort::ChooseFile(const std::string& filter, const std::string&)
{
    const std::string pattern = FirstPattern(filter);
    if (!MatchesPattern(m_strFile, pattern)) {
        m_strRefusedPattern = pattern;
        return std::nullopt;
    }
    m_bFileGiven = true;
    if (m_onChosen)
        m_onChosen();
    return m_strGiven;
}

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
