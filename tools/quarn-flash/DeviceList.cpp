/*
 * Finds the attached USB devices that carry the box's identity and asks each what it is.
 * ListBoxDevices collects the matching indices first, then has Ask open, question and close them
 * one at a time; ChooseBox uses that list to settle on one box when more than one device is
 * attached. The Describe functions turn the results into text for the user.
 */
#include "DeviceList.h"

#include "ChosenDevice.h"

#include "link/BoxLink.h"
#include "link/Protocol.h"
#include "monitor/Session.h"

namespace quarn {

namespace {
// As the monitor's box probe waits for the version reply.
constexpr std::uint32_t VERSION_REPLY_BYTES = 4;
constexpr std::uint32_t VERSION_TRIES = 100;

void Ask(CUsbXpress& usb, CClock& clock, std::uint32_t index, SListedDevice& device)
{
    // Narrows the bus to this one device, so that OpenBox cannot settle on another box.
    CChosenDevice only(usb, index);
    CBoxLink link(only, clock);
    if (!link.OpenBox()) {
        // The bus path reported as busy has to be this device's own. The test for empty matters
        // because an unknown bus path is empty too, and two unknowns would otherwise match as "in
        // use".
        const std::string busy = usb.BoxInUse();
        device.answer = !busy.empty() && busy == device.busPath ? EDeviceAnswer::InUse : EDeviceAnswer::NotOpened;
        return;
    }
    // The application is asked first; the bootloader is tried only when the four-byte version
    // reply is missing or starts with another byte. If both fail, the answer stays at Nothing, as
    // ListBoxDevices set it.
    if (link.WriteByte(CMD_BOX_VERSION) && link.WaitReply(VERSION_REPLY_BYTES, VERSION_TRIES)
        && link.m_rxBuf[0] == REPLY_BOX_VERSION) {
        const std::uint8_t version[4] = {REPLY_BOX_VERSION, link.m_rxBuf[1], link.m_rxBuf[2], link.m_rxBuf[3]};
        device.answer = EDeviceAnswer::Application;
        device.version = FormatVersion(version);
    } else if (link.IdentifyBootloader()) {
        device.answer = EDeviceAnswer::Bootloader;
    }
    link.CloseBox();
}
} // namespace

std::vector<SListedDevice> ListBoxDevices(CUsbXpress& usb, CClock& clock)
{
    std::vector<SListedDevice> devices;
    std::uint32_t count = 0;
    if (usb.GetNumDevices(count) != USB_SUCCESS)
        return devices;
    // Runs parallel to `devices`: boxes[i] is the USB index of devices[i], so both must grow
    // together.
    std::vector<std::uint32_t> boxes;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (HasBoxIdentity(usb, index)) {
            boxes.push_back(index);
            devices.push_back({usb.BusPath(index), usb.SerialNumber(index), EDeviceAnswer::Nothing, {}});
        }
    }
    // Asking each one counts the bus again: the indices are those of the count
    // above as long as no device comes or goes meanwhile.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        Ask(usb, clock, boxes[i], devices[i]);
    return devices;
}

bool IsBox(const SListedDevice& device)
{
    return device.answer == EDeviceAnswer::Application || device.answer == EDeviceAnswer::Bootloader;
}

bool ChooseBox(CUsbXpress& usb, CClock& clock, const std::string& wanted, std::string& choice,
               std::vector<SListedDevice>& devices)
{
    choice = wanted;
    std::uint32_t count = 0;
    // With a wanted device, a failed count or fewer than two devices, nothing is opened and
    // `devices` stays as the caller passed it.
    if (!choice.empty() || usb.GetNumDevices(count) != USB_SUCCESS || count < 2)
        return true;
    devices = ListBoxDevices(usb, clock);
    const SListedDevice* box = nullptr;
    for (const SListedDevice& device : devices) {
        if (!IsBox(device))
            continue;
        // A second box makes the choice ambiguous; `choice` is still empty here, because it is set
        // only after the loop.
        if (box)
            return false;
        box = &device;
    }
    if (box)
        choice = box->busPath;
    return true;
}

std::string DescribeAnswer(const SListedDevice& device)
{
    switch (device.answer) {
    case EDeviceAnswer::Application:
        return "box application, firmware version " + device.version;
    case EDeviceAnswer::Bootloader:
        return "box bootloader";
    case EDeviceAnswer::Nothing:
        return "no answer: not a programming box, or one that does not start";
    case EDeviceAnswer::InUse:
        return "in use by another program";
    case EDeviceAnswer::NotOpened:
        return "could not be opened";
    }
    return {};
}

std::string DescribeDevice(const SListedDevice& device)
{
    std::string text = device.busPath.empty() ? "(bus path not known)" : device.busPath;
    if (!device.serial.empty())
        text += "  serial " + device.serial;
    return text + "  " + DescribeAnswer(device);
}

} // namespace quarn
