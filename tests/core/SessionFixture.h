#pragma once
// A session wired to the emulated box on the virtual clock, with a scripted
// window: the common ground of the monitor and update tests.

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/Clock.h"
#include "monitor/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn::test {

class SessionFixture : public ::testing::Test {
protected:
    explicit SessionFixture(SEmulatedBoxConfig config = {}) : box(clock, config) {}

    CSession& Session()
    {
        if (!m_pSession)
            m_pSession = std::make_unique<CSession>(box, clock, port);
        return *m_pSession;
    }

    // Runs monitor steps until the link state is `state`, at most `limit` steps.
    bool StepUntilState(std::uint8_t state, int limit = 20)
    {
        for (int i = 0; i < limit; ++i) {
            Session().MonitorCycle();
            if (Session().m_nLinkState == state)
                return true;
        }
        return false;
    }

    std::vector<std::vector<std::uint8_t>> WritesSince(std::uint64_t mark)
    {
        const auto all = box.Transcript();
        return {all.begin() + std::ptrdiff_t(std::min<std::uint64_t>(mark, all.size())), all.end()};
    }

    std::size_t CountWrites(const std::vector<std::uint8_t>& bytes, std::uint64_t since = 0)
    {
        const auto writes = WritesSince(since);
        return std::size_t(std::count(writes.begin(), writes.end(), bytes));
    }

    std::vector<int> PostedCodes()
    {
        std::vector<int> codes;
        for (const SPortEvent& event : port.EventsOf(EPortEvent::Post))
            codes.push_back(event.code);
        return codes;
    }

    CVirtualClock clock;
    CEmulatedBox box;
    CScriptedWindowPort port;

private:
    std::unique_ptr<CSession> m_pSession;
};

} // namespace quarn::test
