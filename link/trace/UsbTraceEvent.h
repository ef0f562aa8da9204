#pragma once
// One call of the box's eight USB operations, or one of the two questions
// about where a device sits (its bus path, its serial number), as a trace
// keeps it: one JSON object per line, with the time the call returned
// (microseconds on a monotonic clock), the operation, its arguments, its
// status and the bytes that went out or came in, as lower-case hex
// (link/HexText.h); texts are JSON strings (link/JsonText.h). A call
// on a handle carries the index of the device that the handle was opened
// at, so a replay sees which device each write goes to. A line holds nothing
// but the call: no file name, no file path, no user name.
//
//   {"us":1520,"op":"Write","handle":1,"index":1,"count":1,"status":0,"written":1,"bytes":"d9"}

#include "link/HexText.h" // the bytes of a line
#include "link/UsbXpress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

enum class EUsbOp {
    GetNumDevices,
    GetProductString,
    Open,
    Close,
    SetTimeouts,
    Write,
    CheckRxQueue,
    Read,
    BusPath,
    SerialNumber
};

// The device index of a call on a handle that no Open gave.
constexpr std::uint32_t NO_DEVICE = 0xFFFFFFFF;

struct SUsbTraceEvent {
    std::uint64_t micros = 0;
    EUsbOp op = EUsbOp::GetNumDevices;
    UsbStatus status = USB_SUCCESS;
    UsbHandle handle = INVALID_HANDLE; // Open's result; the handle of the other calls
    std::uint32_t index = 0;           // the device asked about, opened, or that the handle was opened at
    std::uint32_t kind = 0;            // GetProductString
    std::uint32_t count = 0;           // GetNumDevices' result; bytes asked of Write and Read
    std::uint32_t done = 0;            // written, read or queued
    std::uint32_t readMs = 0;          // SetTimeouts
    std::uint32_t writeMs = 0;
    std::string text;                // GetProductString's, BusPath's or SerialNumber's result
    std::vector<std::uint8_t> bytes; // written or read
};

std::string FormatTraceLine(const SUsbTraceEvent& event);
// Nothing when the line is not one FormatTraceLine writes.
std::optional<SUsbTraceEvent> ParseTraceLine(const std::string& line);

} // namespace quarn
