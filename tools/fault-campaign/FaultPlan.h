#pragma once
// What goes wrong in one run of the campaign: which update, which fault and
// where. Faults hit the update's host writes, counted from the first write
// after the file choice; the late return changes the box instead.

#include "UpdateFiles.h"

#include <cstdint>
#include <random>

namespace quarn::campaign {

enum class EFaultKind {
    None,
    NoReply,
    ReplyByte,
    WriteError,
    ShortWrite,
    QueryError,
    ShortRead,
    Unplug,
    LateReturn, // the box comes back from its jump late
    CorruptCrc,
    SplitReply,   // the rest of a reply comes a little later, in a later poll
    LateByte,     // part of a reply comes long after, perhaps after the wait gave up
    EscPowerLoss, // the ESC restarts mid-update
    // quarn-flash's wait for the device (and for its restart) ends after
    // `waitMs`, perhaps before anything was identified
    WaitRunsOut,
};
constexpr std::size_t FAULT_KIND_COUNT = std::size_t(EFaultKind::WaitRunsOut) + 1;

// What the user does while the update begins. The clicks come while the
// file dialog is open, after SELECT was accepted: the update must then send
// nothing. The file is saved over once the update has begun: the device
// must get what was checked.
enum class EUserMove {
    None,
    OtherTarget,   // clicks the other target
    RepairTicked,  // ticks REPAIR MODE
    ClickAndBack,  // clicks the other target and back again
    FileSavedOver, // saves other content into the file
};
constexpr std::size_t USER_MOVE_COUNT = std::size_t(EUserMove::FileSavedOver) + 1;

struct SRunPlan {
    EUpdateKind kind = EUpdateKind::Vx;
    EFaultKind fault = EFaultKind::None;
    std::uint64_t atWrite = 0; // counted from the update's first write
    std::uint8_t byte = 0;     // ReplyByte: the first byte the host reads instead
    std::size_t splitAt = 0;   // SplitReply, LateByte: the first byte that comes later
    std::uint64_t delayMicros = 0;
    std::uint32_t restartMs = 300;
    std::uint32_t waitMs = 0; // WaitRunsOut
    std::uint64_t latencyMicros = 200;
    bool recordProtocol1 = true; // upd: which of the two record protocols the ESC tells
    EUserMove move = EUserMove::None;
};

const char* FaultName(EFaultKind kind);
const char* MoveName(EUserMove move);

// The update kind first, so that the file can be made before the fault is
// placed among its writes.
EUpdateKind DrawUpdateKind(std::mt19937_64& random);
// A fault that can happen to this update: the late return and the CRC only
// to the box's update, which is the only one with a jump and page CRCs, and
// the CRC only when the file is programmed at all; the power loss only to
// an ESC's update.
SRunPlan DrawPlan(std::mt19937_64& random, EUpdateKind kind, const SUpdateFile& file);

} // namespace quarn::campaign
