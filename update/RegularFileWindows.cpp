#include "update/RegularFile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace quarn {

namespace {

// Paths are UTF-8 here; the narrow calls of Windows would read them in the
// ANSI code page.
std::wstring Wide(const std::string& path)
{
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(std::size_t(size > 0 ? size : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), size);
    return wide;
}

} // namespace

int OpenRegularFile(const std::string& path)
{
    // Binary: the default text mode turns CR LF into LF and ends the file at
    // the first 0x1A byte, which breaks every update file. The device NUL and
    // a named pipe open, but are no regular files.
    const std::wstring wide = Wide(path);
    const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    struct _stat64 info { };
    if (fd < 0) {
        // A folder does not open ("permission denied"); it is no regular file.
        const int reason = errno;
        errno = ::_wstat64(wide.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR ? 0 : reason;
        return -1;
    }
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        const int reason = (info.st_mode & _S_IFMT) == _S_IFREG ? errno : 0;
        ::_close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

} // namespace quarn
