// A FIFO, whose open blocks until a writer comes; a device such as /dev/zero,
// which never ends; a folder; a socket.

#include "NonFiles.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quarn::test {

namespace {

std::string MakeFifo(const CTempFolder& folder)
{
    const std::string path = folder.PathOf("chosen.fifo");
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    return path;
}

std::string MakeFolder(const CTempFolder& folder)
{
    const std::string path = folder.PathOf("chosen.folder");
    std::filesystem::create_directory(path);
    return path;
}

std::string MakeSocket(const CTempFolder& folder)
{
    const std::string path = folder.PathOf("chosen.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays behind, as an abandoned one would
    if (!bound)
        throw std::runtime_error("bind failed");
    return path;
}

} // namespace

const std::vector<SNonFileKind>& NonFileKinds()
{
    static const std::vector<SNonFileKind> kinds = {
        {.name = "Fifo", .make = MakeFifo},
        {.name = "EndlessDevice", .make = [](const CTempFolder&) { return std::string("/dev/zero"); }},
        {.name = "Folder", .make = MakeFolder},
        {.name = "Socket", .make = MakeSocket},
    };
    return kinds;
}

} // namespace quarn::test
