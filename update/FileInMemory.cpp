#include "update/FileInMemory.h"

#include "update/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

SFileInMemory ReadFileInMemory(const std::string& path)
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
    if (std::uint64_t(info.st_size) > MAX_UPDATE_FILE_SIZE) {
        ::close(fd);
        file.result = EFileRead::TooLarge;
        return file;
    }
    // Room for one byte more than the file had: a file that grew since is
    // read on, up to one byte beyond the limit, which tells that it grew past it.
    constexpr std::size_t CAPACITY = MAX_UPDATE_FILE_SIZE + 1;
    file.bytes.resize(std::size_t(info.st_size) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == file.bytes.size()) {
            if (size == CAPACITY)
                break;
            file.bytes.resize(std::min(CAPACITY, size * 2));
        }
        // At most CAPACITY bytes, which fits the unsigned count of Windows' read().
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
    if (size > MAX_UPDATE_FILE_SIZE) {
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
