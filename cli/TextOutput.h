#pragma once
// Output for a person. On a terminal the progress line redraws in place,
// as wide as the terminal lets it be without wrapping (below a floor, the
// percentage alone); into
// a file or a pipe a plain line is written each time the bar passes another
// 10 %, so a log stays short and readable. Progress and results go to `out`,
// the window's message boxes and quarn-flash's explanations - errors and
// refusals - to `err`, so that a script can keep them apart.

#include "FlashOutput.h"

#include <functional>
#include <ostream>

namespace quarn {

class CTextOutput final : public CFlashOutput {
public:
    // `columns` tells the terminal's width at each redraw; 0 or none: not known.
    CTextOutput(std::ostream& out, std::ostream& err, bool terminal, std::function<int()> columns = {})
        : m_out(out)
        , m_err(err)
        , m_bTerminal(terminal)
        , m_columns(std::move(columns))
    {
    }

    void LinkState(std::uint8_t state) override;
    void Identified(std::uint8_t target, const std::string& version) override;
    void UpdateStarts(std::uint8_t target, const std::string& file) override;
    void Progress(int pos, const std::string& text, std::uint32_t elapsedMs) override;
    void Message(const std::string& caption, const std::string& text, EMessageIcon icon) override;
    void Notice(const std::string& text) override;
    void EscDone(std::uint32_t number, const std::string& versionBefore, int exitStatus,
                 std::optional<std::uint32_t> updateMs) override;
    void BenchSummary(std::uint32_t loaded, std::uint32_t failed) override;
    void Device(const SListedDevice& device) override;
    void Result(int exitStatus, const std::string& text, std::optional<std::uint32_t> updateMs) override;

private:
    void Line(const std::string& text);
    void ErrorLine(const std::string& text);
    // A redrawn progress line is closed before anything else is printed.
    void EndProgressLine();
    // The progress line that fits the terminal.
    std::string ProgressLine(int pos, std::uint32_t elapsedMs) const;

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_bTerminal;
    std::function<int()> m_columns;
    std::size_t m_nShownLength = 0; // of the progress line drawn last
    bool m_bProgressOpen = false;
    bool m_bBoxFound = false;
    int m_nShownPos = -1; // on a terminal
    int m_nPlainStep = 0; // elsewhere: tens of percent already written
    std::string m_strLastMessage;
};

} // namespace quarn
