/*
 * Passes each USB call to the wrapped device first, then makes a line of text from the result; the
 * caller gets the status and output values back unchanged. Two pieces of state live between calls:
 * the count last told, which keeps repeats silent, and the vendor ID, which waits for the product
 * ID call that prints it. All text leaves through Line, which flushes at once.
 */
#include "VerboseUsb.h"

#include "link/trace/UsbTraceEvent.h"

#include <cstring>

namespace quarn {

namespace {
std::string Status(UsbStatus status) { return status == USB_SUCCESS ? "" : " (status " + std::to_string(status) + ")"; }

std::string Spaced(const std::uint8_t* bytes, std::uint32_t count)
{
    const std::string hex = HexText(bytes, count);
    std::string spaced;
    // Two hex digits make one byte, so "0139" becomes "01 39"; no bytes give an empty string.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        spaced += (i == 0 ? "" : " ") + hex.substr(i, 2);
    return spaced;
}
} // namespace

// One write for the whole line: libusb's event thread writes its own debug
// lines to standard error at any moment (-vv).
void CVerboseUsb::Line(const std::string& text)
{
    const std::string line = "quarn-flash: USB: " + text + '\n';
    m_out.write(line.data(), std::streamsize(line.size()));
    m_out.flush();
}

UsbStatus CVerboseUsb::GetNumDevices(std::uint32_t& count)
{
    const UsbStatus status = CForwardingUsb::GetNumDevices(count);
    // Each monitor step counts the bus: told when the count changes.
    const std::uint32_t shown = status == USB_SUCCESS ? count : UINT32_MAX - 1;
    // The start value and the failure value differ from each other and from real counts, so the
    // first call is always told, and a failure that repeats is told once.
    if (shown != m_nShownCount)
        Line(status == USB_SUCCESS ? std::to_string(count) + (count == 1 ? " device" : " devices") + " on the bus"
                                   : "the devices could not be counted" + Status(status));
    m_nShownCount = shown;
    return status;
}

UsbStatus CVerboseUsb::GetProductString(std::uint32_t index, char* buffer, std::uint32_t kind)
{
    const UsbStatus status = CForwardingUsb::GetProductString(index, buffer, kind);
    // The buffer is read only after success, and strnlen bounds the text even if no terminator was
    // written.
    const std::string text = status == USB_SUCCESS ? std::string(buffer, strnlen(buffer, USB_STRING_BUFFER)) : "?";
    // The product ID is asked after the vendor ID: one line per device seen.
    if (kind == USB_RETURN_VID) {
        m_strVendor = text;
    } else if (kind == USB_RETURN_PID) {
        const std::string path = BusPath(index);
        Line("device " + std::to_string(index) + (path.empty() ? "" : " at " + path) + ": USB " + m_strVendor + ":"
             + text + Status(status));
    }
    return status;
}

UsbStatus CVerboseUsb::Open(std::uint32_t index, UsbHandle& handle)
{
    const UsbStatus status = CForwardingUsb::Open(index, handle);
    const std::string path = BusPath(index);
    Line("open device " + std::to_string(index) + (path.empty() ? "" : " at " + path) + ": "
         + (status == USB_SUCCESS ? "opened" : "refused" + Status(status)));
    return status;
}

UsbStatus CVerboseUsb::Close(UsbHandle handle)
{
    const UsbStatus status = CForwardingUsb::Close(handle);
    Line("closed" + Status(status));
    return status;
}

UsbStatus CVerboseUsb::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    const UsbStatus status = CForwardingUsb::Write(handle, bytes, count, written);
    // After a failure the written count may mean nothing, so the line shows the bytes that were
    // asked to be sent.
    Line("sent " + Spaced(bytes, status == USB_SUCCESS ? written : count) + Status(status));
    return status;
}

UsbStatus CVerboseUsb::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    const UsbStatus status = CForwardingUsb::Read(handle, buffer, count, read);
    Line("received " + (status == USB_SUCCESS ? Spaced(buffer, read) : std::string("nothing")) + Status(status));
    return status;
}

} // namespace quarn
