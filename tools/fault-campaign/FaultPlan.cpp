#include "FaultPlan.h"

#include <vector>

namespace quarn::campaign {

namespace {

// One run in ten has no fault; one in four has a move of the user's.
constexpr std::uint32_t NO_FAULT_IN = 10;
constexpr std::uint32_t MOVE_IN = 4;
// The box's bootloader reconnect tries for about 3 s: restarts of 1 to 6 s
// land on both sides of it.
constexpr std::uint32_t LATE_RESTART_MIN_MS = 1000;
constexpr std::uint32_t LATE_RESTART_MAX_MS = 6000;
constexpr std::uint64_t LATENCY_MIN_MICROS = 50;
constexpr std::uint64_t LATENCY_MAX_MICROS = 2000;
// A split reply's rest comes within a few polls; a late one around and
// beyond the longest single wait of the updates (a frame's 500 polls, a
// record's 2000).
constexpr std::uint64_t SPLIT_DELAY_MIN_MICROS = 100;
constexpr std::uint64_t SPLIT_DELAY_MAX_MICROS = 5000;
constexpr std::uint64_t LATE_DELAY_MIN_MICROS = 100000;
constexpr std::uint64_t LATE_DELAY_MAX_MICROS = 4000000;
// Replies are at most 9 bytes (the identify answer); most are 1 to 4.
constexpr std::size_t SPLIT_AT_MAX = 3;
// From nothing identified to a whole update and more. Back to back, the
// cycles find the box and identify an ESC within a few milliseconds, and a
// box's restart takes a few hundred: half the waits end within the first.
constexpr std::uint32_t WAIT_SHORT_MAX_MS = 20;
constexpr std::uint32_t WAIT_MAX_MS = 3000;

template <typename T> T Uniform(std::mt19937_64& random, T low, T high)
{
    return std::uniform_int_distribution<T>(low, high)(random);
}

} // namespace

const char* FaultName(EFaultKind kind)
{
    switch (kind) {
    case EFaultKind::None:
        return "none";
    case EFaultKind::NoReply:
        return "no reply";
    case EFaultKind::ReplyByte:
        return "wrong reply byte";
    case EFaultKind::WriteError:
        return "write error";
    case EFaultKind::ShortWrite:
        return "short write";
    case EFaultKind::QueryError:
        return "failed queue query";
    case EFaultKind::ShortRead:
        return "short read";
    case EFaultKind::Unplug:
        return "unplug";
    case EFaultKind::LateReturn:
        return "late return from jump";
    case EFaultKind::CorruptCrc:
        return "CRC byte flipped";
    case EFaultKind::SplitReply:
        return "reply split";
    case EFaultKind::LateByte:
        return "late reply bytes";
    case EFaultKind::EscPowerLoss:
        return "ESC power loss";
    case EFaultKind::WaitRunsOut:
        return "wait runs out";
    }
    return "?";
}

const char* MoveName(EUserMove move)
{
    switch (move) {
    case EUserMove::None:
        return "none";
    case EUserMove::OtherTarget:
        return "other target clicked";
    case EUserMove::RepairTicked:
        return "REPAIR MODE ticked";
    case EUserMove::ClickAndBack:
        return "other target and back";
    case EUserMove::FileSavedOver:
        return "file saved over";
    }
    return "?";
}

EUpdateKind DrawUpdateKind(std::mt19937_64& random) { return EUpdateKind(Uniform<int>(random, 0, 2)); }

SRunPlan DrawPlan(std::mt19937_64& random, EUpdateKind kind, const SUpdateFile& file)
{
    SRunPlan plan;
    plan.kind = kind;
    plan.latencyMicros = Uniform(random, LATENCY_MIN_MICROS, LATENCY_MAX_MICROS);
    plan.recordProtocol1 = Uniform(random, 0, 1) == 1;
    if (Uniform<std::uint32_t>(random, 1, MOVE_IN) == 1)
        plan.move = EUserMove(Uniform<std::size_t>(random, 1, USER_MOVE_COUNT - 1));
    // A file that is refused before any write meets no fault.
    if (Uniform<std::uint32_t>(random, 1, NO_FAULT_IN) == 1 || file.writes == 0)
        return plan;

    std::vector<EFaultKind> kinds
        = {EFaultKind::NoReply,    EFaultKind::ReplyByte,  EFaultKind::WriteError, EFaultKind::ShortWrite,
           EFaultKind::QueryError, EFaultKind::ShortRead,  EFaultKind::Unplug,     EFaultKind::SplitReply,
           EFaultKind::LateByte,   EFaultKind::WaitRunsOut};
    if (kind == EUpdateKind::Box)
        kinds.push_back(EFaultKind::LateReturn);
    else
        kinds.push_back(EFaultKind::EscPowerLoss);
    if (!file.crcWrites.empty())
        kinds.push_back(EFaultKind::CorruptCrc);
    plan.fault = kinds[Uniform<std::size_t>(random, 0, kinds.size() - 1)];
    switch (plan.fault) {
    case EFaultKind::LateReturn:
        plan.restartMs = Uniform(random, LATE_RESTART_MIN_MS, LATE_RESTART_MAX_MS);
        break;
    case EFaultKind::CorruptCrc:
        plan.atWrite = file.crcWrites[Uniform<std::size_t>(random, 0, file.crcWrites.size() - 1)];
        break;
    case EFaultKind::WaitRunsOut:
        // quarn-flash has no file dialog for the user's moves to come in.
        plan.move = EUserMove::None;
        plan.waitMs = Uniform<std::uint32_t>(random, 0, Uniform(random, 0, 1) == 0 ? WAIT_SHORT_MAX_MS : WAIT_MAX_MS);
        break;
    default:
        plan.atWrite = Uniform<std::uint64_t>(random, 1, file.writes);
        plan.byte = std::uint8_t(Uniform<std::uint32_t>(random, 0, 255));
        break;
    }
    if (plan.fault == EFaultKind::SplitReply) {
        plan.splitAt = Uniform<std::size_t>(random, 1, SPLIT_AT_MAX);
        plan.delayMicros = Uniform(random, SPLIT_DELAY_MIN_MICROS, SPLIT_DELAY_MAX_MICROS);
    } else if (plan.fault == EFaultKind::LateByte) {
        plan.splitAt = Uniform<std::size_t>(random, 0, SPLIT_AT_MAX);
        plan.delayMicros = Uniform(random, LATE_DELAY_MIN_MICROS, LATE_DELAY_MAX_MICROS);
    }
    return plan;
}

} // namespace quarn::campaign
