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
    // a named pipe open, but are no regular files; a folder does not open.
    const int fd = ::_wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        return -1;
    struct _stat64 info { };
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        return -1;
    }
    return fd;
}

} // namespace quarn
