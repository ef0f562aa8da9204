#include "update/PageBootloader.h"

#include <algorithm>
#include <array>

namespace quarn {

namespace {
// See doc/protocol.md, "Page bootloader".
constexpr std::uint32_t ANSWER_LIMIT_MS = 100;
constexpr std::uint32_t CRC_SIZE = 2;
} // namespace

CPageBootloader::SPoll CPageBootloader::PollRxQueue(std::uint32_t minBytes)
{
    // A failed query does not end the wait; the exchange has failed.
    const SQueueWait wait = m_link.AwaitQueue(minBytes, SWaitLimit::Millis(ANSWER_LIMIT_MS));
    return {wait.bQueryFailed, wait.nQueued};
}

bool CPageBootloader::ReadAckByte()
{
    std::uint8_t ack = 0xFF;
    std::uint32_t read = 0;
    return m_link.Read(&ack, 1, read) && read == 1 && ack == PAGE_ACK_OK;
}

bool CPageBootloader::AckFromPoll(const SPoll& poll)
{
    if (poll.bQueryFailed)
        return false;
    // The bootloader may stay silent; only a wrong answer is an error.
    if (poll.nQueued == 0)
        return true;
    return ReadAckByte();
}

bool CPageBootloader::WaitAck() { return AckFromPoll(PollRxQueue(1)); }

bool CPageBootloader::SetFlashPage(std::uint8_t page)
{
    const std::uint8_t frame[] = {CMD_SET_PAGE, page};
    return m_link.WriteAll(frame, sizeof frame) && WaitAck();
}

bool CPageBootloader::EraseFlashPage(std::uint8_t page)
{
    const std::uint8_t frame[] = {CMD_ERASE_PAGE};
    return SetFlashPage(page) && m_link.WriteAll(frame, sizeof frame) && WaitAck();
}

bool CPageBootloader::SetFlashKeys(std::uint8_t key0, std::uint8_t key1)
{
    const std::uint8_t frame[] = {CMD_SET_FLASH_KEYS, key0, key1};
    return m_link.WriteAll(frame, sizeof frame) && WaitAck();
}

bool CPageBootloader::WriteSignature()
{
    const std::uint8_t frame[] = {CMD_WRITE_SIGNATURE, VALIDATION_SIGNATURE[0], VALIDATION_SIGNATURE[1]};
    if (!m_link.WriteAll(frame, sizeof frame))
        return false;
    // Unlike the other frames, silence is not enough here: the signature is
    // what lets the box start its new application, and a box that never
    // confirmed it may be left in its bootloader.
    const SPoll poll = PollRxQueue(1);
    return !poll.bQueryFailed && poll.nQueued > 0 && ReadAckByte();
}

void CPageBootloader::SendDone() { m_link.SendDone(); }

CPageBootloader::EHalfAck CPageBootloader::WaitHalfAck(bool& bQueryFailed, std::uint32_t& nQueued)
{
    const SPoll poll = PollRxQueue(1);
    bQueryFailed = bQueryFailed || poll.bQueryFailed;
    nQueued = poll.nQueued;
    if (bQueryFailed || poll.nQueued == 0)
        return EHalfAck::NotCome;
    return ReadAckByte() ? EHalfAck::Read : EHalfAck::Failed;
}

bool CPageBootloader::WriteFlashPage(std::uint8_t page, std::span<const std::uint8_t, FLASH_PAGE_SIZE> bytes,
                                     std::optional<std::uint16_t>& crc)
{
    if (!EraseFlashPage(page))
        return false;

    // A failed query does not stop the page: its remaining frames still go
    // out, and the page fails at the end.
    bool bQueryFailed = false;
    for (std::uint8_t half = 0; half < 2; ++half) {
        std::array<std::uint8_t, 2 + FLASH_HALF_PAGE> frame{CMD_WRITE_HALF_PAGE, half};
        const auto data = bytes.subspan(half * FLASH_HALF_PAGE, FLASH_HALF_PAGE);
        std::copy(data.begin(), data.end(), frame.begin() + 2);
        if (!m_link.WriteAll(frame.data(), std::uint32_t(frame.size())))
            return false;

        std::uint32_t nQueued = 0;
        const EHalfAck first = WaitHalfAck(bQueryFailed, nQueued);
        if (first == EHalfAck::Failed)
            return false;
        if (first == EHalfAck::NotCome)
            continue;
        const EHalfAck second = WaitHalfAck(bQueryFailed, nQueued);
        if (second == EHalfAck::Failed)
            return false;
        if (second == EHalfAck::NotCome || half == 0)
            continue;

        // The CRC follows the second acknowledgement of half 1. The count of
        // the last query still includes that acknowledgement, yet counts as
        // known: with 2 or more the CRC is read without asking again.
        if (nQueued < CRC_SIZE) {
            const SPoll poll = PollRxQueue(CRC_SIZE);
            bQueryFailed = bQueryFailed || poll.bQueryFailed;
            nQueued = poll.nQueued;
        }
        if (bQueryFailed || nQueued < CRC_SIZE)
            continue;
        std::uint8_t answer[CRC_SIZE] = {};
        std::uint32_t read = 0;
        if (!m_link.Read(answer, CRC_SIZE, read))
            return false;
        if (read == CRC_SIZE)
            crc = std::uint16_t(answer[0] << 8 | answer[1]);
    }
    return !bQueryFailed;
}

} // namespace quarn
