#include "WatchedStream.h"

#include <cerrno>

namespace quarn {

bool CWatchedStream::Failed()
{
    // A failure that set no errno (a stream below that refuses on its own)
    // is still an input/output error to the user.
    if (m_nFailure == 0)
        m_nFailure = errno != 0 ? errno : EIO;
    return true;
}

CWatchedStream::int_type CWatchedStream::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    if (m_nFailure != 0)
        return traits_type::eof();
    errno = 0;
    if (traits_type::eq_int_type(m_target.sputc(traits_type::to_char_type(c)), traits_type::eof()) && Failed())
        return traits_type::eof();
    return c;
}

std::streamsize CWatchedStream::xsputn(const char* bytes, std::streamsize count)
{
    if (m_nFailure != 0)
        return 0;
    errno = 0;
    const std::streamsize written = m_target.sputn(bytes, count);
    if (written != count)
        Failed();
    return written;
}

int CWatchedStream::sync()
{
    if (m_nFailure != 0)
        return -1;
    errno = 0;
    if (m_target.pubsync() != 0 && Failed())
        return -1;
    return 0;
}

} // namespace quarn
