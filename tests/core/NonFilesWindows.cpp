// The device NUL, which reads as empty; a folder; a named pipe that waits for
// a client, as a program serving one would.

#include "NonFiles.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

namespace quarn::test {

namespace {

std::string MakeFolder(const CTempFolder& folder)
{
    const std::string path = folder.PathOf("chosen.folder");
    std::filesystem::create_directory(path);
    return path;
}

// The pipe's server end stays open until the tests end.
std::string MakeNamedPipe(const CTempFolder&)
{
    static int s_nNext = 0;
    const std::string path
        = "\\\\.\\pipe\\quarn-chosen-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(s_nNext++);
    const HANDLE pipe
        = ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        throw std::runtime_error("CreateNamedPipe failed");
    return path;
}

} // namespace

const std::vector<SNonFileKind>& NonFileKinds()
{
    static const std::vector<SNonFileKind> kinds = {
        {.name = "NulDevice", .make = [](const CTempFolder&) { return std::string("NUL"); }},
        {.name = "Folder", .make = MakeFolder},
        {.name = "NamedPipe", .make = MakeNamedPipe},
    };
    return kinds;
}

} // namespace quarn::test
