#include "TextOutput.h"

#include "FlashExit.h"

#include "monitor/Session.h"

#include <algorithm>

namespace quarn {

namespace {
constexpr int BAR_WIDTH = 40;
// A narrower bar tells too little: the percentage stands alone then.
constexpr int BAR_FLOOR = 10;
constexpr int PLAIN_STEP = 10;

const char* TargetName(std::uint8_t target) { return target == TARGET_BOX ? "Programming box" : "ESC"; }

// Tenths of a second: "4.2 s".
std::string Seconds(std::uint32_t ms)
{
    const std::uint32_t tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}
} // namespace

void CTextOutput::Line(const std::string& text)
{
    EndProgressLine();
    m_out << text << '\n' << std::flush;
}

void CTextOutput::ErrorLine(const std::string& text)
{
    EndProgressLine();
    m_out << std::flush;
    m_err << text << '\n' << std::flush;
}

void CTextOutput::EndProgressLine()
{
    if (m_bProgressOpen)
        m_out << '\n';
    m_bProgressOpen = false;
    m_nShownLength = 0;
}

void CTextOutput::LinkState(std::uint8_t state)
{
    // Identification is told with its version; a box that went away and came
    // back is told again.
    if (state == LINK_NONE && m_bBoxFound)
        Line("Programming box lost.");
    else if (state != LINK_NONE && !m_bBoxFound)
        Line("Programming box found (USB 10C4:EA61).");
    m_bBoxFound = state != LINK_NONE;
}

void CTextOutput::Identified(std::uint8_t target, const std::string& version)
{
    Line(std::string(TargetName(target)) + " identified, firmware version " + version + ".");
}

void CTextOutput::UpdateStarts(std::uint8_t target, const std::string& file)
{
    Line("Loading " + file + " into the " + (target == TARGET_BOX ? "programming box." : "ESC."));
    m_nShownPos = -1;
    m_nPlainStep = 0;
}

void CTextOutput::Progress(int pos, const std::string&, std::uint32_t elapsedMs)
{
    // The bar's position, as the window shows it; its text ends the update
    // and is told by the result.
    if (!m_bTerminal) {
        if (pos / PLAIN_STEP <= m_nPlainStep)
            return;
        m_nPlainStep = pos / PLAIN_STEP;
        Line(std::to_string(pos) + "% " + Seconds(elapsedMs));
        return;
    }
    if (pos == m_nShownPos)
        return;
    m_nShownPos = pos;
    const std::string line = ProgressLine(pos, elapsedMs);
    // Blanks over what is left of a longer line before.
    const std::size_t blanks = m_nShownLength > line.size() ? m_nShownLength - line.size() : 0;
    m_out << '\r' << line << std::string(blanks, ' ') << std::flush;
    m_nShownLength = line.size();
    m_bProgressOpen = true;
}

std::string CTextOutput::ProgressLine(int pos, std::uint32_t elapsedMs) const
{
    const std::string percent = std::to_string(pos) + "%";
    const std::string tail = " " + percent + " " + Seconds(elapsedMs);
    // The last column stays free: a line that fills it wraps on some terminals.
    // The bar keeps its width as the percentage gains digits.
    const int columns = m_columns ? m_columns() : 0;
    int width = BAR_WIDTH;
    if (columns > 0) {
        const int widestTail = int(tail.size() - percent.size()) + 4; // "100%"
        width = std::min(BAR_WIDTH, columns - 1 - 2 - widestTail);
    }
    if (width < BAR_FLOOR)
        return percent;
    const int filled = std::min(pos, 100) * width / 100;
    return "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), ' ') + "]" + tail;
}

void CTextOutput::Message(const std::string&, const std::string& text, EMessageIcon)
{
    ErrorLine(text);
    m_strLastMessage = text;
}

void CTextOutput::Notice(const std::string& text) { ErrorLine(text); }

void CTextOutput::EscDone(std::uint32_t number, const std::string& versionBefore, int exitStatus,
                          std::optional<std::uint32_t> updateMs)
{
    const std::string outcome = exitStatus == FLASH_LOADED ? std::string(TEXT_LOADED)
                                                           : "failed (exit status " + std::to_string(exitStatus) + ")";
    Line("ESC " + std::to_string(number) + ": was " + versionBefore + ", " + outcome
         + (updateMs ? ", " + Seconds(*updateMs) : std::string()));
}

void CTextOutput::BenchSummary(std::uint32_t loaded, std::uint32_t failed)
{
    Line("Bench ended: " + std::to_string(loaded) + (loaded == 1 ? " ESC" : " ESCs") + " loaded, "
         + std::to_string(failed) + " failed.");
}

void CTextOutput::Device(const SListedDevice& device) { Line(DescribeDevice(device)); }

void CTextOutput::Result(int exitStatus, const std::string& text, std::optional<std::uint32_t> updateMs)
{
    // The window's closing text stands as it is; the update's time follows it.
    // A failure whose message box said the text has said its last word.
    if (!text.empty() && (exitStatus == FLASH_LOADED || text != m_strLastMessage))
        Line(updateMs ? text + " (" + Seconds(*updateMs) + ")" : text);
    else
        EndProgressLine();
}

} // namespace quarn
