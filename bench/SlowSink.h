#pragma once
// A trace's destination that takes its bytes slowly, as a pipe to a reader
// that falls behind or a disk that stalls: every 4 KB that reach it cost
// `pauseMicros` of the writing thread's time.

#include <chrono>
#include <cstdint>
#include <streambuf>
#include <thread>

namespace quarn::bench {

class CSlowSink final : public std::streambuf {
public:
    explicit CSlowSink(std::uint64_t pauseMicros)
        : m_pause(pauseMicros)
    {
        setp(m_buffer, m_buffer + sizeof m_buffer);
    }

protected:
    int_type overflow(int_type c) override
    {
        Drain();
        if (c != traits_type::eof()) {
            *pptr() = char(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        Drain();
        return 0;
    }

private:
    void Drain()
    {
        if (pptr() != pbase())
            std::this_thread::sleep_for(m_pause);
        setp(m_buffer, m_buffer + sizeof m_buffer);
    }

    std::chrono::microseconds m_pause;
    char m_buffer[4096];
};

} // namespace quarn::bench
