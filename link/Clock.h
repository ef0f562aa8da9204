#pragma once
// Time for the link and the worker: a 32-bit millisecond tick that wraps
// (differences are taken modulo 2^32) and sleeps. The real clock follows the
// machine; the virtual clock moves only when someone sleeps or spends time on
// it, so tests of 100 ms limits and 300 ms cycles run in microseconds and are
// exact.

#include <atomic>
#include <cstdint>

namespace quarn {

class CClock {
public:
    virtual ~CClock() = default;
    virtual std::uint32_t GetTickCount() = 0;
    // Monotonic time in microseconds, for the emulated device's latencies.
    virtual std::uint64_t NowMicros() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
    virtual void SleepUntilMicros(std::uint64_t when) = 0;
    // Time that an emulated operation takes. Real time passes by itself, so
    // only the virtual clock moves here.
    virtual void Spend(std::uint64_t micros) = 0;
};

// Milliseconds from the tick `start` to now. The unsigned difference is right
// across the wrap of the counter, so every elapsed time is taken this way.
inline std::uint32_t TicksSince(CClock& clock, std::uint32_t start) { return clock.GetTickCount() - start; }

class CRealClock final : public CClock {
public:
    CRealClock();
    std::uint32_t GetTickCount() override;
    std::uint64_t NowMicros() override;
    void Sleep(std::uint32_t ms) override;
    void SleepUntilMicros(std::uint64_t when) override;
    void Spend(std::uint64_t) override { }

private:
    std::uint64_t m_nOriginMicros;
};

// While one lives, the system's timer ticks every millisecond: on Windows a
// sleep otherwise lasts a whole 15.6 ms tick, which slows every poll of the
// box during an update. Nothing to do where sleeps are exact already.
class CFineTimer {
public:
    CFineTimer();
    ~CFineTimer();
    CFineTimer(const CFineTimer&) = delete;
    CFineTimer& operator=(const CFineTimer&) = delete;
};

class CVirtualClock final : public CClock {
public:
    // `tickOrigin` is the tick count at time 0, so tests can start just
    // before the wrap of the counter.
    explicit CVirtualClock(std::uint32_t tickOrigin = 0)
        : m_nTickOrigin(tickOrigin)
    {
    }
    std::uint32_t GetTickCount() override;
    std::uint64_t NowMicros() override { return m_nMicros.load(); }
    void Sleep(std::uint32_t ms) override;
    void SleepUntilMicros(std::uint64_t when) override;
    void Spend(std::uint64_t micros) override { m_nMicros.fetch_add(micros); }

    // Total of all sleeps, for tests that check how long the worker paused.
    std::uint64_t SleptMicros() const { return m_nSlept.load(); }

private:
    std::uint32_t m_nTickOrigin;
    std::atomic<std::uint64_t> m_nMicros{0};
    std::atomic<std::uint64_t> m_nSlept{0};
};

} // namespace quarn
