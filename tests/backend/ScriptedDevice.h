/*
 * Stands in for the USB device so that tests can see which bulk writes the backend makes, with no
 * hardware attached. A plain scripted device answers Ok and appends a record of each bulk write to
 * a vector owned by the test. The class meant for overriding holds such a device and forwards to
 * it, so a subclass changes just the calls that should go differently. The helper at the end sends
 * writes through a real connection over the plain device and returns the records. The vector is
 * held by reference throughout, so it must outlive the device.
 */
#pragma once
// A box device below the backend that accepts every call and keeps the bulk
// writes, for the checks of what the backend asks of the system.

#include "link/libusb/BoxConnection.h"

#include <memory>
#include <vector>

namespace quarn::test {

// One record per BulkOut call, in call order. The bytes are not kept, so a test can check lengths
// and the zero-packet flag but not contents.
struct SBulkWrite {
    std::uint32_t count;
    bool zeroPacket;
};

class CScriptedDevice final : public CUsbDevice {
public:
    // Reported as the size of an OUT packet, so it decides which writes fill whole packets: 64 and
    // 128 bytes do, 63 and 65 do not.
    static constexpr std::uint16_t PACKET_SIZE = 64;

    explicit CScriptedDevice(std::vector<SBulkWrite>& writes)
        : m_writes(writes)
    {
    }
    EUsbResult ClaimInterface(std::uint8_t) override { return EUsbResult::Ok; }
    EUsbResult ReleaseInterface(std::uint8_t) override { return EUsbResult::Ok; }
    EUsbResult FindBulkEndpoints(std::uint8_t, SBulkEndpoints& endpoints) override
    {
        // Endpoint 1 in both directions: the top bit of a USB endpoint address marks IN, hence
        // 0x81 beside 0x01.
        endpoints = {.out = 0x01, .in = 0x81, .outPacketSize = PACKET_SIZE};
        return EUsbResult::Ok;
    }
    EUsbResult ClearHalt(std::uint8_t) override { return EUsbResult::Ok; }
    EUsbResult ControlOut(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint32_t) override
    {
        return EUsbResult::Ok;
    }
    EUsbResult BulkOut(std::uint8_t, const std::uint8_t*, std::uint32_t count, bool zeroPacket, std::uint32_t,
                       std::uint32_t& sent) override
    {
        m_writes.push_back({count, zeroPacket});
        // The whole count is reported as sent, so the caller never sees a partial write.
        sent = count;
        return EUsbResult::Ok;
    }
    // The sink is dropped and HandleEvents does nothing, so no data ever comes in. A test that
    // needs replies has to override this.
    EUsbResult StartIn(std::uint8_t, std::uint32_t, CInSink&) override { return EUsbResult::Ok; }
    void StopIn() override { }
    void HandleEvents(std::uint32_t) override { }

private:
    std::vector<SBulkWrite>& m_writes;
};

// A scripted device with one or two calls answered otherwise: a test
// overrides those and the rest go to the scripted device.
class CScriptedDeviceWith : public CUsbDevice {
public:
    explicit CScriptedDeviceWith(std::vector<SBulkWrite>& writes)
        : m_device(writes)
    {
    }
    EUsbResult ClaimInterface(std::uint8_t number) override { return m_device.ClaimInterface(number); }
    EUsbResult ReleaseInterface(std::uint8_t number) override { return m_device.ReleaseInterface(number); }
    EUsbResult FindBulkEndpoints(std::uint8_t number, SBulkEndpoints& endpoints) override
    {
        return m_device.FindBulkEndpoints(number, endpoints);
    }
    EUsbResult ClearHalt(std::uint8_t endpoint) override { return m_device.ClearHalt(endpoint); }
    EUsbResult ControlOut(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::uint32_t timeoutMs) override
    {
        return m_device.ControlOut(requestType, request, value, index, timeoutMs);
    }
    EUsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* bytes, std::uint32_t count, bool zeroPacket,
                       std::uint32_t timeoutMs, std::uint32_t& sent) override
    {
        // The record is made in here. An override that returns before calling this version, as
        // CPulledDevice does once pulled, leaves no trace of the write.
        return m_device.BulkOut(endpoint, bytes, count, zeroPacket, timeoutMs, sent);
    }
    EUsbResult StartIn(std::uint8_t endpoint, std::uint32_t capacity, CInSink& sink) override
    {
        return m_device.StartIn(endpoint, capacity, sink);
    }
    void StopIn() override { m_device.StopIn(); }
    void HandleEvents(std::uint32_t timeoutMicros) override { m_device.HandleEvents(timeoutMicros); }

private:
    CScriptedDevice m_device;
};

// Opens a connection over a scripted device and makes writes of `counts`
// bytes through it; returns what reached the device.
inline std::vector<SBulkWrite> WriteThroughConnection(const std::vector<std::uint32_t>& counts)
{
    // Declared before the connection, whose device refers to it, so that it is destroyed after it.
    std::vector<SBulkWrite> writes;
    EUsbResult failure = EUsbResult::Failed;
    auto box = CUsbBoxConnection::Open(std::make_unique<CScriptedDevice>(writes), failure);
    if (!box)
        return writes;
    // One buffer serves all the writes, so no count may exceed 1024. The value of the bytes does
    // not matter, as they are not recorded.
    const std::vector<std::uint8_t> bytes(1024, 0x55);
    for (const std::uint32_t count : counts) {
        std::uint32_t written = 0;
        // The result is not looked at: a write that never reached the device leaves the returned
        // list shorter than `counts`, and the callers compare the two sizes.
        box->Write(bytes.data(), count, 100, written);
    }
    return writes;
}

} // namespace quarn::test
