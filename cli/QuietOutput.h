#pragma once
// -q: only what a run ends with, and what went wrong. The steps on the way
// (box found, versions, the update's start and its progress) are left out;
// messages, notices, a bench's lines and the result pass through.

#include "FlashOutput.h"

namespace quarn {

class CQuietOutput final : public CFlashOutput {
public:
    explicit CQuietOutput(CFlashOutput& output)
        : m_output(output)
    {
    }

    void LinkState(std::uint8_t) override { }
    void Identified(std::uint8_t, const std::string&) override { }
    void UpdateStarts(std::uint8_t, const std::string&) override { }
    void Progress(int, const std::string&, std::uint32_t) override { }
    void Message(const std::string& caption, const std::string& text, EMessageIcon icon) override
    {
        m_output.Message(caption, text, icon);
    }
    void Notice(const std::string& text) override { m_output.Notice(text); }
    void EscDone(std::uint32_t number, const std::string& versionBefore, int exitStatus,
                 std::optional<std::uint32_t> updateMs) override
    {
        m_output.EscDone(number, versionBefore, exitStatus, updateMs);
    }
    void BenchSummary(std::uint32_t loaded, std::uint32_t failed) override { m_output.BenchSummary(loaded, failed); }
    void Device(const SListedDevice& device) override { m_output.Device(device); }
    void Result(int exitStatus, const std::string& text, std::optional<std::uint32_t> updateMs) override
    {
        m_output.Result(exitStatus, text, updateMs);
    }

private:
    CFlashOutput& m_output;
};

} // namespace quarn
