/*
 * Keeps one descriptor that Open acquires, Read advances and the destructor closes; until an Open
 * has succeeded, Read returns 0.
 */
#include "update/UpdFile.h"

#include "update/RegularFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

CUpdFile::~CUpdFile()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

bool CUpdFile::Open(const std::string& path)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    // The earlier file is closed only once the new one is open and measured, so a failed Open
    // leaves the old descriptor and length in use.
    if (m_nFd >= 0)
        ::close(m_nFd);
    m_nFd = fd;
    m_nLength = std::uint64_t(info.st_size);
    return true;
}

std::size_t CUpdFile::Read(std::uint8_t* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (m_nFd >= 0 && done < count) {
        const ssize_t got = ::read(m_nFd, buffer + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

} // namespace quarn
