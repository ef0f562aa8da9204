#pragma once
// The emulated box driven directly through its USB operations on a virtual
// clock, with exact timing, for the tests of the model itself.

#include "emulator/EmulatedBox.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quarn::test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t LATENCY_MICROS = 1000;

class EmulatedBoxTest : public ::testing::Test {
protected:
    // Exact timing: replies after LATENCY_MICROS, queries that cost nothing.
    static SEmulatedBoxConfig ExactConfig()
    {
        SEmulatedBoxConfig config;
        config.replyLatencyMicros = LATENCY_MICROS;
        config.queryCostMicros = 0;
        return config;
    }

    void MakeBox(SEmulatedBoxConfig config = ExactConfig())
    {
        m_pBox = std::make_unique<CEmulatedBox>(m_clock, std::move(config));
    }

    CEmulatedBox& Box() { return *m_pBox; }

    UsbHandle OpenFirst()
    {
        UsbHandle handle = INVALID_HANDLE;
        EXPECT_EQ(Box().Open(0, handle), USB_SUCCESS);
        return handle;
    }

    UsbStatus Send(UsbHandle handle, const Bytes& bytes, std::uint32_t* written = nullptr)
    {
        std::uint32_t count = 0;
        const UsbStatus status = Box().Write(handle, bytes.data(), std::uint32_t(bytes.size()), count);
        if (written != nullptr)
            *written = count;
        return status;
    }

    std::uint32_t Queued(UsbHandle handle)
    {
        std::uint32_t queued = 0, queueStatus = 0;
        EXPECT_EQ(Box().CheckRxQueue(handle, queued, queueStatus), USB_SUCCESS);
        return queued;
    }

    // Everything the device has made readable by now.
    Bytes TakeQueued(UsbHandle handle)
    {
        Bytes bytes(Queued(handle));
        std::uint32_t read = 0;
        EXPECT_EQ(Box().Read(handle, bytes.data(), std::uint32_t(bytes.size()), read), USB_SUCCESS);
        EXPECT_EQ(read, bytes.size());
        return bytes;
    }

    // One write and whatever answer has arrived `waitMicros` later.
    Bytes Exchange(UsbHandle handle, const Bytes& bytes, std::uint64_t waitMicros = LATENCY_MICROS)
    {
        EXPECT_EQ(Send(handle, bytes), USB_SUCCESS);
        m_clock.Spend(waitMicros);
        return TakeQueued(handle);
    }

    // Handshake, start and erase: the ESC's loader then takes frames.
    void OpenEscLoader(UsbHandle handle)
    {
        const std::uint64_t eraseMicros = std::uint64_t(Box().Config().escEraseMs) * 1000;
        for (const Bytes& command : std::vector<Bytes>{{CMD_BOOTLOADER}, {CMD_START_UPDATE}, {CMD_ERASE_FLASH}})
            ASSERT_EQ(Exchange(handle, command, eraseMicros).size(), 1u);
    }

    std::uint32_t DeviceCount()
    {
        std::uint32_t count = 0;
        EXPECT_EQ(Box().GetNumDevices(count), USB_SUCCESS);
        return count;
    }

    CVirtualClock m_clock;
    std::unique_ptr<CEmulatedBox> m_pBox;
};

const Bytes VERSION_QUERY = {CMD_BOX_VERSION};
const Bytes VERSION_REPLY = {REPLY_BOX_VERSION, 0x46, 0x01, 0x26};
const Bytes JUMP(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end());

} // namespace quarn::test
