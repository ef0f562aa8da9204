#include "update/FileInMemory.h"

#include "update/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

// Up to `count` bytes into `into`, fewer only at the file's end; false with
// errno set when a read failed.
bool ReadUpTo(int fd, std::uint8_t* into, std::size_t count, std::size_t& got)
{
    got = 0;
    while (got < count) {
        // At most the limit and a byte, which fits the unsigned count of Windows' read().
        const auto step = ::read(fd, into + got, unsigned(count - got));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return false;
        if (step == 0)
            break;
        got += std::size_t(step);
    }
    return true;
}

} // namespace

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
    // The buffer has the size the file has now, so it is filled once and
    // never copied. A file that grew since is read on through a small buffer,
    // up to one byte beyond the limit, which tells that it grew past it.
    file.bytes.resize(std::size_t(info.st_size));
    std::size_t got = 0;
    bool readOk = ReadUpTo(fd, file.bytes.data(), file.bytes.size(), got);
    file.bytes.resize(got);
    bool more = readOk && got == std::size_t(info.st_size);
    std::uint8_t tail[4096];
    while (more && file.bytes.size() <= limit) {
        const std::size_t room = std::size_t(limit + 1) - file.bytes.size();
        readOk = ReadUpTo(fd, tail, std::min(sizeof tail, room), got);
        file.bytes.insert(file.bytes.end(), tail, tail + got);
        more = readOk && got > 0;
    }
    const int readError = errno;
    ::close(fd);
    if (!readOk) {
        file.systemError = readError;
        file.bytes.clear();
        return file;
    }
    if (file.bytes.size() > limit) {
        file.bytes.clear();
        file.result = EFileRead::TooLarge;
        return file;
    }
    file.result = EFileRead::Read;
    return file;
}

} // namespace quarn
