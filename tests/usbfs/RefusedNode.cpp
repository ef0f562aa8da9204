// A preload library for quarn-flash run by the tests: the device node named
// by QUARN_REFUSED_NODE cannot be opened, as a node whose permissions leave
// the user out (EACCES: no udev rule). Everything else goes on to the next
// library, umockdev's. Only the two calls by which libusb opens are caught.

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Refused(const char* path)
{
    const char* refused = std::getenv("QUARN_REFUSED_NODE");
    return refused != nullptr && path != nullptr && std::strcmp(path, refused) == 0;
}

template <typename F> F Next(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (Refused(path)) {
        errno = EACCES;
        return -1;
    }
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

extern "C" int __open_2(const char* path, int flags)
{
    if (Refused(path)) {
        errno = EACCES;
        return -1;
    }
    static const auto next = Next<int (*)(const char*, int)>("__open_2");
    return next(path, flags);
}
