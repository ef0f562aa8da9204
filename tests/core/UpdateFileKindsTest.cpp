// A file dialog lets the user pick things that are not files: a FIFO, whose
// open blocks until a writer comes; a device such as /dev/zero, which never
// ends; a folder; a socket. Each must get the procedure's own read error at
// once, before anything is sent to the device, and must not hang the worker.

#include "SessionRig.h"
#include "UpdateChecks.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

using namespace quarn;
using namespace quarn::test;

namespace {

enum class EProcedure { Vx, Upd, Hex };

struct SKindCase {
    const char* name;
    // Makes the non-file in `folder` and returns its path.
    std::function<std::string(const CTempFolder& folder)> make;
};

struct SProcedureCase {
    const char* name;
    EProcedure procedure;
    const char* message;
    EMessageIcon icon;
};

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

const SKindCase KINDS[] = {
    {.name = "Fifo", .make = MakeFifo},
    {.name = "EndlessDevice", .make = [](const CTempFolder&) { return std::string("/dev/zero"); }},
    {.name = "Folder", .make = MakeFolder},
    {.name = "Socket", .make = MakeSocket},
};

const SProcedureCase PROCEDURES[] = {
    {.name = "Vx", .procedure = EProcedure::Vx, .message = "Read File Error!", .icon = EMessageIcon::Error},
    {.name = "Upd", .procedure = EProcedure::Upd, .message = "Failed to read file!", .icon = EMessageIcon::Error},
    {.name = "Hex",
     .procedure = EProcedure::Hex,
     .message = "Error Getting Data From Hex File",
     .icon = EMessageIcon::None},
};

class UpdateFileKindsTest : public ::testing::TestWithParam<std::tuple<SProcedureCase, SKindCase>> { };

TEST_P(UpdateFileKindsTest, NonFileIsRefusedAtOnceAndNothingIsSent)
{
    const auto& [procedure, kind] = GetParam();
    CSessionRig rig(procedure.procedure == EProcedure::Upd ? RecordEscConfig() : SEmulatedBoxConfig{});
    rig.OpenBox();
    const std::string path = kind.make(rig.m_files);
    const std::uint64_t before = rig.m_box.WriteCount();

    SOutcome outcome;
    switch (procedure.procedure) {
    case EProcedure::Vx:
        outcome = rig.RunVx(path);
        break;
    case EProcedure::Upd:
        outcome = rig.RunUpd(path);
        break;
    case EProcedure::Hex:
        outcome = rig.RunHex(path);
        break;
    }

    ExpectOneMessage(outcome, procedure.message, procedure.icon);
    EXPECT_EQ(rig.m_box.WriteCount(), before) << "bytes went to the device";
    EXPECT_FALSE(rig.m_box.EscErased());
    EXPECT_FALSE(rig.m_box.InBootloader());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdateFileKindsTest,
                         ::testing::Combine(::testing::ValuesIn(PROCEDURES), ::testing::ValuesIn(KINDS)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + std::get<1>(row.param).name;
                         });

} // namespace
