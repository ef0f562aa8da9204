// A file dialog lets the user pick things that are not files (NonFiles.h).
// Each must get the procedure's own read error at
// once, before anything is sent to the device, and must not hang the worker.

#include "NonFiles.h"
#include "SessionRig.h"
#include "UpdateChecks.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quarn;
using namespace quarn::test;

namespace {

enum class EProcedure { Vx, Upd, Hex };

struct SProcedureCase {
    const char* name;
    EProcedure procedure;
    const char* message;
    EMessageIcon icon;
};

// The three procedures word the same failure differently, and Hex shows it without an icon, so
// text and icon belong to the row.
const SProcedureCase PROCEDURES[] = {
    {.name = "Vx", .procedure = EProcedure::Vx, .message = "Read File Error!", .icon = EMessageIcon::Error},
    {.name = "Upd", .procedure = EProcedure::Upd, .message = "Failed to read file!", .icon = EMessageIcon::Error},
    {.name = "Hex",
     .procedure = EProcedure::Hex,
     .message = "Error Getting Data From Hex File",
     .icon = EMessageIcon::None},
};

class UpdateFileKindsTest : public ::testing::TestWithParam<std::tuple<SProcedureCase, SNonFileKind>> { };

TEST_P(UpdateFileKindsTest, NonFileIsRefusedAtOnceAndNothingIsSent)
{
    const auto& [procedure, kind] = GetParam();
    // The Upd procedure runs against the RecordEscConfig() box, the other two against the default
    // one.
    CSessionRig rig(procedure.procedure == EProcedure::Upd ? RecordEscConfig() : SEmulatedBoxConfig{});
    rig.OpenBox();
    const std::string path = kind.make(rig.m_files);
    // Counted after OpenBox and after the path is made, so a write during either is not blamed on
    // the procedure.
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

    // The ASSERT inside this helper leaves only the helper, so the device checks below still run
    // when the message count is wrong.
    ExpectOneMessage(outcome, procedure.message, procedure.icon);
    EXPECT_EQ(rig.m_box.WriteCount(), before) << "bytes went to the device";
    EXPECT_FALSE(rig.m_box.EscErased());
    EXPECT_FALSE(rig.m_box.InBootloader());
}

// Combine pairs each procedure with each kind, so a kind added to NonFileKinds() is tried on all
// three without a change here.
INSTANTIATE_TEST_SUITE_P(Kinds, UpdateFileKindsTest,
                         ::testing::Combine(::testing::ValuesIn(PROCEDURES), ::testing::ValuesIn(NonFileKinds())),
                         [](const auto& row) {
                             // GoogleTest wants unique test names of letters, digits and
                             // underscores, so the name of a procedure or a kind must hold no
                             // spaces.
                             return std::string(std::get<0>(row.param).name) + std::get<1>(row.param).name;
                         });

} // namespace
