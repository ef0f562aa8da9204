#include "update/FileInMemory.h"

#include "update/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

SFileInMemory ReadFileInMemory(const std::string& path, std::uint64_t limit)
{
    SFileInMemory file;
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        file.systemError = errno;
        return file;
    }
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return file;
    }
    if (std::uint64_t(info.st_size) > limit) {
        ::close(fd);
        file.result = EFileRead::TooLarge;
        return file;
    }
    // Room for one byte more than the file had: a file that grew since is
    // read on, up to one byte beyond the limit, which tells that it grew past it.
    const std::size_t capacity = std::size_t(limit) + 1;
    file.bytes.resize(std::size_t(info.st_size) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == file.bytes.size()) {
            if (size == capacity)
                break;
            file.bytes.resize(std::min(capacity, size * 2));
        }
        // At most `capacity` bytes, which fits the unsigned count of Windows' read().
        const auto got = ::read(fd, file.bytes.data() + size, unsigned(file.bytes.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file.systemError = errno;
            ::close(fd);
            file.bytes.clear();
            return file;
        }
        if (got == 0)
            break;
        size += std::size_t(got);
    }
    ::close(fd);
    if (size > limit) {
        file.bytes.clear();
        file.result = EFileRead::TooLarge;
        return file;
    }
    file.bytes.resize(size);
    file.bytes.shrink_to_fit();
    file.result = EFileRead::Read;
    return file;
}

} // namespace quarn
