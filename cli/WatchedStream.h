#pragma once
// A stream that quarn-flash writes without ever stopping the run for it, but
// whose first failed write is remembered with the system's reason: standard
// output into a full disk or a closed descriptor, a trace that the disk can
// no longer take. The run goes on to its end; then the program says what was
// lost. Every write goes straight through to the stream below, so the reason
// is the errno of the write that failed.

#include <streambuf>

namespace quarn {

class CWatchedStream final : public std::streambuf {
public:
    explicit CWatchedStream(std::streambuf& target)
        : m_target(target)
    {
    }

    // The errno of the first write that failed; 0 while none has.
    int Failure() const { return m_nFailure; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    // After the first failure nothing more is written: the file would have
    // a hole where the lost bytes were.
    bool Failed();

    std::streambuf& m_target;
    int m_nFailure = 0;
};

} // namespace quarn
