#pragma once
// A session wired to the emulated box on the virtual clock, with a scripted
// window and a folder for update files: what every monitor, probe and update
// test starts from. The USB calls pass through a tap, so a test can act
// between two host writes. Cheap enough to build afresh for each table row.

#include "SessionTestAccess.h"
#include "UsbTap.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "emulator/TempFolder.h"
#include "link/Clock.h"
#include "monitor/Session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

using Bytes = std::vector<std::uint8_t>;

// What a run of an update left in the window.
struct SOutcome {
    std::vector<SPortEvent> messages;
    bool versionEmptied = false;
    SUpdateOutcome update; // what the procedure returned
};

// Stands in for the session's last check before an update's first command,
// so that a procedure can be run on a box the monitor never identified.
class CRigGate final : public CUpdateGate {
public:
    bool ConfirmDevice(EUpdateKind kind) override
    {
        m_asked.push_back(kind);
        m_nWritesWhenAsked = m_box.WriteCount();
        return m_bConfirm;
    }
    std::string RestartBox() override
    {
        ++m_nRestarts;
        return m_strRestartedVersion;
    }

    explicit CRigGate(CEmulatedBox& box)
        : m_box(box)
    {
    }

    bool m_bConfirm = true;
    std::string m_strRestartedVersion; // what RestartBox finds
    int m_nRestarts = 0;
    std::vector<EUpdateKind> m_asked;
    std::uint64_t m_nWritesWhenAsked = 0;

private:
    CEmulatedBox& m_box;
};

class CSessionRig {
public:
    // `tickOrigin` lets the clock start just before the wrap of its tick counter.
    explicit CSessionRig(SEmulatedBoxConfig config = {}, std::uint32_t tickOrigin = 0);

    // Opens the box as the monitor had before SELECT was pressed: the window
    // shows the version a probe left there and has recorded nothing yet.
    // Throws when the box does not open.
    void OpenBox();

    // Answers the file dialog with `path` (none: cancelled) and runs one update.
    SOutcome RunVx(const std::optional<std::string>& path);
    SOutcome RunUpd(const std::optional<std::string>& path);
    SOutcome RunHex(const std::optional<std::string>& path);

    // Monitor steps (StepUntilState) or worker cycles (CycleUntilState) until
    // the link state is `state`, at most `limit` of them.
    bool StepUntilState(std::uint8_t state, int limit = 20);
    bool CycleUntilState(std::uint8_t state, int limit = 20);

    std::vector<std::string> MessageTexts() const;
    // Host writes after the first `mark` ones.
    std::vector<Bytes> WritesSince(std::uint64_t mark);
    // Host writes from number `first` on (1 is the first write).
    std::vector<Bytes> WritesFrom(std::uint64_t first);
    // How often `bytes` was written after the first `mark` writes.
    std::size_t CountWrites(const Bytes& bytes, std::uint64_t mark = 0);
    // Texts the bar showed, each change once, in order.
    std::vector<std::string> ProgressTexts() const;
    // Positions the bar took, in order.
    std::vector<int> ProgressPositions() const;
    // Link-state codes posted to the window, in order.
    std::vector<int> PostedCodes() const;

    CVirtualClock m_clock;
    CEmulatedBox m_box;
    CUsbTap m_tap;
    CScriptedWindowPort m_port;
    CSession m_session;
    CSessionTestAccess m_state{m_session}; // the session's private fields
    CRigGate m_gate{m_box};
    CTempFolder m_files;

private:
    SOutcome Outcome(const SUpdateOutcome& update) const;
    SUpdateContext Context() { return m_state.UpdateContext(m_gate); }
};

// The fixture of TEST_F and TEST_P suites: a fresh rig for every test.
class CSessionRigTest : public ::testing::Test {
protected:
    CSessionRig m_rig;
};

} // namespace quarn::test
