#pragma once
// A quarn-flash run against the emulated box on the virtual clock: the
// box, a folder for update files, an output that records every event in
// order, and the stop request with its notices caught in a pipe.

#include "FlashRun.h"

#include "emulator/EmulatedBox.h"
#include "emulator/TempFolder.h"
#include "link/Clock.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

// Events as one line each: "link 1", "version esc 1020304", "update esc",
// "progress 45 45%", "message <text>", "notice <text>", "result 0 <text>"; of a
// bench "esc 2 1020305 0" (number, version before, exit status) and
// "summary 2 1" (loaded, failed); of --list "device 1-1 <what it answered>".
class CRecordingOutput final : public CFlashOutput {
public:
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

    bool Has(const std::string& line) const;
    bool HasStartingWith(const std::string& prefix) const;

    std::vector<std::string> m_lines;
    // Called with each line as it is recorded.
    std::function<void(const std::string&)> m_observer;

private:
    void Add(std::string line);
};

// Catches what the stop request writes, in a temporary file: a pipe that
// never blocks its reader is not to be had everywhere.
class CNoticeFile {
public:
    CNoticeFile();
    ~CNoticeFile();
    CNoticeFile(const CNoticeFile&) = delete;
    CNoticeFile& operator=(const CNoticeFile&) = delete;
    int WriteEnd() const;
    // Everything written since the last call.
    std::string Drain();

private:
    std::FILE* m_pFile;
    long m_nDrained = 0;
};

// A device of the box's USB identity at `path`; the modelled box or a silent one.
SEmulatedDevice EmulatedDevice(const std::string& path, const std::string& serial, bool isBox);

class CFlashRig {
public:
    explicit CFlashRig(SEmulatedBoxConfig config = {});

    int Info(std::uint32_t waitMs);
    int Update(std::uint8_t target, const std::string& file, std::uint32_t waitMs = 10000);
    // --repeat: after each ESC's line, the bench's operator swaps the ESC
    // while m_nSwaps lasts.
    int Repeat(const std::string& file, std::uint32_t restartWaitMs = 10000);
    // `count` vx lines of eight bytes each.
    std::string WriteVx(const std::string& name, std::uint32_t count) const;
    // `count` records of 24 bytes.
    std::string WriteUpd(const std::string& name, std::uint32_t count) const;

    CVirtualClock m_clock;
    CEmulatedBox m_box;
    CUsbXpress* m_pUsb; // what the run talks to: the box unless a test puts a tap between
    CTempFolder m_folder{"quarn-flash-test"};
    CRecordingOutput m_output;
    std::vector<SFault> m_faults;                // counted from the update's first write
    std::optional<std::uint64_t> m_writesAtFile; // host writes when the update took its file
    bool m_bRepair = false;
    std::uint32_t m_nSwaps = 0;
    std::uint32_t m_nSwapMs = 2000; // from an ESC taken off to the next put on
    // As quarn-flash --emulated, which asks the box's model why an update
    // failed; false as for a real box.
    bool m_bEmulated = true;
    CNoticeFile m_notices;
    CStopRequest m_stop{m_notices.WriteEnd()};

private:
    // The hooks that quarn-flash --emulated gives a run.
    void Hook(CFlashRun& run);
};

} // namespace quarn::test
