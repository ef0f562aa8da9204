#include "update/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

int OpenRegularFile(const std::string& path)
{
    // Non-blocking, so that a FIFO opens at once and can be refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info { };
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int reason = S_ISREG(info.st_mode) ? errno : 0;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

} // namespace quarn
