#include "TextOutput.h"

#include "FlashExit.h"

#include "monitor/Session.h"

namespace quarn {

namespace {
constexpr int BAR_WIDTH = 40;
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
    const int filled = pos * BAR_WIDTH / 100;
    std::string bar = "\r[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(BAR_WIDTH - filled), ' ')
        + "] " + std::to_string(pos) + "% " + Seconds(elapsedMs);
    m_out << bar << std::flush;
    m_bProgressOpen = true;
}

void CTextOutput::Message(const std::string&, const std::string& text, EMessageIcon) { ErrorLine(text); }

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

void CTextOutput::Result(int, const std::string& text, std::optional<std::uint32_t> updateMs)
{
    // The window's closing text stands as it is; the update's time follows it.
    // A failure has said its last word on the error stream.
    if (!text.empty())
        Line(updateMs ? text + " (" + Seconds(*updateMs) + ")" : text);
    else
        EndProgressLine();
}

} // namespace quarn
