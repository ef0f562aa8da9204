// The link's handling of the box's answers, against a device whose answers
// come from the fuzz input: the reply wait, the ESC protocol query, the
// bootloader's identification and the page bootloader's acknowledgements.
// Each call must stay within its poll or time bound, never ask for more
// bytes than the link's buffer holds, and report success only for answers
// that the device really gave.

#include "FuzzCheck.h"
#include "FuzzedDevice.h"

#include "emulator/ScriptedWindowPort.h"
#include "link/BoxLink.h"
#include "link/Protocol.h"
#include "monitor/Session.h"
#include "update/PageBootloader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using namespace quarn;
using quarn::fuzz::CFuzzedDevice;
using quarn::fuzz::SDeviceStats;

namespace {

constexpr int MAX_STEPS = 32;
constexpr std::uint32_t MAX_MIN_BYTES = 700;
constexpr std::uint32_t MAX_TRIES = 3000; // the longest budget any caller gives
constexpr std::uint64_t POLL_MICROS = 1000 + CFuzzedDevice::QUERY_COST_MICROS;
// A bounded busy wait of 100 ms on a millisecond tick may start just after a
// tick and end with the query that sees the 100th.
constexpr std::uint64_t BUSY_WAIT_MICROS = 101'000 + CFuzzedDevice::QUERY_COST_MICROS;
// Late bytes, the info, two last looks, and one look for the tail of a short
// reply that may still be coming; the time adds the wait for that tail.
constexpr std::uint32_t ESC_INFO_POLLS = 50 + 200 + 2 + 1;
constexpr std::uint32_t ESC_INFO_TAIL_MS = 50;
constexpr std::uint32_t PAGE_POLLS = 7; // set, erase, two acknowledgements per half, the CRC

enum class EStep { WaitReply, QueryEscProtocol, IdentifyBootloader, WaitAck, WriteFlashPage, Last = WriteFlashPage };

struct SRig {
    CVirtualClock& clock;
    CFuzzedDevice& device;
    CSession& session;
    FuzzedDataProvider& input;
};

// What one call did on the wire and on the clock.
struct SSpent {
    SDeviceStats before;
    std::uint64_t startMicros;
    const SRig& rig;

    explicit SSpent(const SRig& r)
        : before(r.device.Stats())
        , startMicros(r.clock.NowMicros())
        , rig(r)
    {
    }
    std::uint64_t Queries() const { return rig.device.Stats().queries - before.queries; }
    std::uint64_t FailedQueries() const { return rig.device.Stats().failedQueries - before.failedQueries; }
    std::uint64_t Reads() const { return rig.device.Stats().reads - before.reads; }
    std::uint64_t Waits() const { return rig.device.Stats().waits - before.waits; }
    std::uint64_t Micros() const { return rig.clock.NowMicros() - startMicros; }
};

bool LastReadIs(const CFuzzedDevice& device, const std::uint8_t* buffer, std::size_t count)
{
    return device.LastRead().size() == count && std::equal(buffer, buffer + count, device.LastRead().begin());
}

// A command from the input, so the wait has an answer to wait for (or not).
void MaybeWrite(const SRig& rig)
{
    if (rig.input.ConsumeBool())
        rig.session.Link().WriteByte(rig.input.ConsumeIntegral<std::uint8_t>());
}

void StepWaitReply(const SRig& rig)
{
    MaybeWrite(rig);
    CBoxLink& link = rig.session.Link();
    const auto minBytes = rig.input.ConsumeIntegralInRange<std::uint32_t>(0, MAX_MIN_BYTES);
    const auto tries = rig.input.ConsumeIntegralInRange<std::uint32_t>(0, MAX_TRIES);
    const SSpent spent(rig);
    const bool answered = link.WaitReply(minBytes, tries);

    FUZZ_CHECK(spent.Queries() <= tries);
    FUZZ_CHECK(spent.Waits() <= tries);
    FUZZ_CHECK(spent.Micros() <= tries * POLL_MICROS);
    FUZZ_CHECK(spent.Reads() <= 1);
    if (!answered)
        return;
    const CFuzzedDevice& device = rig.device;
    FUZZ_CHECK(spent.Reads() == 1);
    FUZZ_CHECK(device.LastQueued() >= minBytes);
    FUZZ_CHECK(device.LastReadAsked() == std::min(device.LastQueued(), CBoxLink::RX_BUFFER_SIZE));
    FUZZ_CHECK(LastReadIs(device, link.m_rxBuf, device.LastReadAsked()));
}

void StepQueryEscProtocol(const SRig& rig)
{
    CSession& session = rig.session;
    const SSpent spent(rig);
    const bool answered = session.QueryEscProtocol();

    FUZZ_CHECK(spent.Queries() <= ESC_INFO_POLLS);
    FUZZ_CHECK(spent.Micros() <= (ESC_INFO_POLLS + ESC_INFO_TAIL_MS) * POLL_MICROS);
    const std::uint8_t protocol = session.EscProtocol();
    FUZZ_CHECK(protocol == 0 || protocol == 1 || protocol == ESC_PROTOCOL_VX);
    if (!answered) {
        FUZZ_CHECK(protocol == ESC_PROTOCOL_VX);
        return;
    }
    const std::vector<std::uint8_t>& info = rig.device.LastRead();
    FUZZ_CHECK(info.size() >= 4 && info.size() <= CBoxLink::RX_BUFFER_SIZE);
    FUZZ_CHECK(LastReadIs(rig.device, session.Link().m_rxBuf, info.size()));
    if (protocol != ESC_PROTOCOL_VX) {
        const auto& expected = protocol == 1 ? ESC_PROTOCOL_UPD1 : ESC_PROTOCOL_UPD0;
        FUZZ_CHECK(info.size() >= 7 && std::equal(expected.begin(), expected.end(), info.begin() + 4));
    }
}

void StepIdentifyBootloader(const SRig& rig)
{
    CBoxLink& link = rig.session.Link();
    link.m_bootInfo.signaturePage = 0;
    const SSpent spent(rig);
    const bool identified = link.IdentifyBootloader();

    FUZZ_CHECK(spent.Micros() <= BUSY_WAIT_MICROS);
    FUZZ_CHECK(spent.Reads() <= 1);
    if (!identified) {
        FUZZ_CHECK(link.m_bootInfo.signaturePage == 0);
        return;
    }
    FUZZ_CHECK(link.m_bootInfo.signaturePage == BOOTLOADER_SIGNATURE_PAGE);
    const std::vector<std::uint8_t>& answer = rig.device.LastRead();
    FUZZ_CHECK(spent.Reads() == 1 && answer.size() == IDENTIFY_REPLY_SIZE);
    FUZZ_CHECK(answer[0] == BOOTLOADER_ID0 && answer[1] == BOOTLOADER_ID1);
}

void StepWaitAck(const SRig& rig)
{
    MaybeWrite(rig);
    CPageBootloader bootloader(rig.session.Link());
    const SSpent spent(rig);
    const bool acknowledged = bootloader.WaitAck();

    FUZZ_CHECK(spent.Micros() <= BUSY_WAIT_MICROS);
    FUZZ_CHECK(spent.Reads() <= 1);
    if (!acknowledged)
        return;
    // Silence counts as an acknowledgement; a failed query or a wrong byte never.
    FUZZ_CHECK(spent.FailedQueries() == 0);
    if (spent.Reads() == 0)
        FUZZ_CHECK(rig.device.LastQueued() == 0);
    else
        FUZZ_CHECK(rig.device.LastRead() == std::vector<std::uint8_t>{PAGE_ACK_OK});
}

void StepWriteFlashPage(const SRig& rig)
{
    const auto page = rig.input.ConsumeIntegral<std::uint8_t>();
    std::array<std::uint8_t, FLASH_PAGE_SIZE> bytes{};
    bytes.fill(rig.input.ConsumeIntegral<std::uint8_t>());
    CPageBootloader bootloader(rig.session.Link());
    std::optional<std::uint16_t> crc;
    const SSpent spent(rig);
    const bool written = bootloader.WriteFlashPage(page, bytes, crc);

    FUZZ_CHECK(spent.Micros() <= PAGE_POLLS * BUSY_WAIT_MICROS);
    if (written)
        FUZZ_CHECK(spent.FailedQueries() == 0);
    if (crc) {
        // The CRC is the latest read, and both of its bytes arrived.
        const std::vector<std::uint8_t>& answer = rig.device.LastRead();
        FUZZ_CHECK(answer.size() == 2 && *crc == std::uint16_t(answer[0] << 8 | answer[1]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Any start of the tick counter, so the bounded waits also meet its wrap.
    CVirtualClock clock(input.ConsumeIntegral<std::uint32_t>());
    CFuzzedDevice device(clock, input, input.ConsumeBool());
    CScriptedWindowPort port;
    CSession session(device, clock, port);
    FUZZ_CHECK(session.Link().OpenBox());
    const SRig rig{clock, device, session, input};

    for (int step = 0; step < MAX_STEPS && input.remaining_bytes() > 0; ++step) {
        switch (EStep(input.ConsumeIntegralInRange<int>(0, int(EStep::Last)))) {
        case EStep::WaitReply:
            StepWaitReply(rig);
            break;
        case EStep::QueryEscProtocol:
            StepQueryEscProtocol(rig);
            break;
        case EStep::IdentifyBootloader:
            StepIdentifyBootloader(rig);
            break;
        case EStep::WaitAck:
            StepWaitAck(rig);
            break;
        case EStep::WriteFlashPage:
            StepWriteFlashPage(rig);
            break;
        }
    }
    FUZZ_CHECK(device.Stats().largestRead <= CBoxLink::RX_BUFFER_SIZE);
    return 0;
}
