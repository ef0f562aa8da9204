#pragma once
// Output for a script: one JSON object per line, in the shape session-sim
// prints ("link", "version", "progress", "message"), and "update", "notice"
// and a closing "result" with the exit status and the program's version.
// Every event goes to `out`: a script reads one stream in order.

#include "FlashOutput.h"

#include <ostream>

namespace quarn {

class CJsonOutput final : public CFlashOutput {
public:
    explicit CJsonOutput(std::ostream& out)
        : m_out(out)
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
    void Line(const std::string& json);

    std::ostream& m_out;
};

} // namespace quarn
