#include "EscReactionBench.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace quarn::bench {

namespace {

constexpr auto SETTLE_LIMIT = std::chrono::seconds(5);
constexpr auto IDENTIFY_LIMIT = std::chrono::seconds(5);
constexpr auto LOOK = std::chrono::microseconds(200);
// Before an ESC is put on, the worker has made a few cycles without one.
constexpr auto WITHOUT_ESC = std::chrono::milliseconds(700);

bool WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(LOOK);
    }
    return true;
}

// One ESC put on `delayMs` after a stretch without one; the time from then
// until it is identified, or a negative value when it is not.
double OneReaction(ECyclePace pace, std::uint32_t delayMs)
{
    CRealClock clock;
    SEmulatedBoxConfig config;
    config.escAttached = false;
    config.escImageComplete = false; // only its loader answers: a case for REPAIR MODE
    CEmulatedBox box(clock, config);
    CScriptedWindowPort port;
    port.m_bRepair = true;
    CSession session(box, clock, port);
    session.SetCyclePace(pace);
    session.SelectTarget(TARGET_ESC);
    session.StartWorker();
    double millis = -1;
    if (WaitUntil([&] { return session.Link().IsOpen(); }, SETTLE_LIMIT)) {
        std::this_thread::sleep_for(WITHOUT_ESC);
        // The ESC is put on as the delay ends, at a moment that the worker's
        // cycle does not know.
        box.SwapEsc(delayMs);
        const auto putOn = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        if (WaitUntil([&] { return session.IsIdentifiedFor(TARGET_ESC, true); }, IDENTIFY_LIMIT))
            millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - putOn).count();
    }
    session.StopWorker();
    return millis;
}

} // namespace

double SEscReaction::Median() const
{
    if (millis.empty())
        return 0;
    std::vector<double> sorted = millis;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

double SEscReaction::Min() const { return millis.empty() ? 0 : *std::min_element(millis.begin(), millis.end()); }

double SEscReaction::Max() const { return millis.empty() ? 0 : *std::max_element(millis.begin(), millis.end()); }

SEscReaction MeasureEscReaction(ECyclePace pace, int escs)
{
    SEscReaction reaction;
    reaction.ok = escs > 0;
    for (int esc = 0; esc < escs; ++esc) {
        // Spread evenly over two of the window's cycles.
        const auto delayMs = std::uint32_t(2 * MONITOR_CYCLE_MS * std::uint32_t(esc) / std::uint32_t(escs));
        const double millis = OneReaction(pace, delayMs);
        reaction.ok = reaction.ok && millis >= 0;
        if (millis >= 0)
            reaction.millis.push_back(millis);
    }
    return reaction;
}

} // namespace quarn::bench
