#pragma once
// The box's page bootloader, one exchange per method: frames go out as one
// write each; acknowledgements are single bytes, 0x00 for success. Every wait
// polls the receive queue without pause for at most 100 ms on the clock's
// tick. An acknowledgement that does not come in time counts as given; a
// failed queue query or a non-zero acknowledgement is a failure. A frame
// counts as sent only when the write took all of its bytes: the bootloader
// keeps a partial frame and completes it with the next frame's first bytes,
// which would turn, say, the key clearing into a corrupt signature.

#include "link/BoxLink.h"
#include "link/Protocol.h"

#include <cstdint>
#include <optional>
#include <span>

namespace quarn {

class CPageBootloader {
public:
    explicit CPageBootloader(CBoxLink& link)
        : m_link(link)
    {
    }

    // The acknowledgement wait after a frame: false on a failed query, a
    // failed or empty read, or a non-zero byte; true also when nothing came.
    bool WaitAck();
    bool SetFlashPage(std::uint8_t page);
    // Selects `page`, then erases it.
    bool EraseFlashPage(std::uint8_t page);
    // Erases `page` and writes `bytes` to it in two halves. `crc` receives
    // the box's CRC of the page only when both of its bytes arrive. False
    // when a step fails, or when any queue query of the page failed, in
    // which case the rest of the page has still been sent.
    bool WriteFlashPage(std::uint8_t page, std::span<const std::uint8_t, FLASH_PAGE_SIZE> bytes,
                        std::optional<std::uint16_t>& crc);
    bool SetFlashKeys(std::uint8_t key0, std::uint8_t key1);
    // Marks the programmed image as valid.
    bool WriteSignature();
    // Ends the bootloader session; nothing is read and the outcome is not known.
    void SendDone();

private:
    struct SPoll {
        bool bQueryFailed = false;
        std::uint32_t nQueued = 0; // as the last successful query reported it
    };
    enum class EHalfAck { Read, NotCome, Failed };

    // Polls until `minBytes` are queued or 100 ms have passed.
    SPoll PollRxQueue(std::uint32_t minBytes);
    bool AckFromPoll(const SPoll& poll);
    bool ReadAckByte();
    // One acknowledgement of a half page; `bQueryFailed` collects the page's
    // query failures, `nQueued` the count the last query reported.
    EHalfAck WaitHalfAck(bool& bQueryFailed, std::uint32_t& nQueued);

    CBoxLink& m_link;
};

} // namespace quarn
