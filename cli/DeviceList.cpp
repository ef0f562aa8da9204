/*
 * Finds the attached devices with the box's USB identity, asks each what it is, and settles which
 * one to use. ListBoxDevices collects the candidates and then opens them one after another;
 * ChooseBox falls back on that list only when the wanted name and a count of the bus do not settle
 * the choice, and DescribeNoMatch turns it into text. The bus may change between two calls, so a
 * device is followed by its bus path where it has one, with its index as the fallback.
 */
#include "DeviceList.h"

#include "ChosenDevice.h"
#include "FlashExit.h"

#include "link/BoxLink.h"
#include "link/OpenRefusal.h"
#include "link/Protocol.h"
#include "monitor/Session.h"

#include <memory>

namespace quarn {

namespace {
// As the monitor's box probe waits for the version reply.
constexpr std::uint32_t VERSION_REPLY_BYTES = 4;
constexpr std::uint32_t VERSION_TRIES = 100;

// A bus that cannot be counted reads as the device being absent, so for a device that did not open
// or answer, a failed count here also ends in Gone.
bool OnBus(CUsbXpress& usb, const std::string& busPath)
{
    std::uint32_t count = 0;
    if (usb.GetNumDevices(count) != USB_SUCCESS)
        return false;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (usb.BusPath(index) == busPath)
            return true;
    }
    return false;
}

// Fills in only the answer, version and refusal; the path and serial number were stored by
// ListBoxDevices. The bootloader is asked only when no valid version reply came.
void Ask(CUsbXpress& usb, CClock& clock, std::uint32_t index, SListedDevice& device)
{
    // By its bus path where it has one: a device that leaves the bus
    // meanwhile moves the indices of the others.
    const std::unique_ptr<CChosenDevice> only = device.busPath.empty()
        ? std::make_unique<CChosenDevice>(usb, index)
        : std::make_unique<CChosenDevice>(usb, device.busPath);
    CBoxLink link(*only, clock);
    if (!link.OpenBox()) {
        // The refusal counts for this device only if it names the same bus path; one recorded for
        // another device must not be blamed on this one. Without a match, the bus is counted again
        // to tell a device that left from one that merely failed to open.
        const SOpenRefusal refusal = usb.OpenRefusal();
        if (refusal.reason != EOpenRefusal::None && refusal.busPath == device.busPath) {
            device.answer = EDeviceAnswer::NotOpened;
            device.refusal = refusal.reason;
        } else if (!device.busPath.empty() && !OnBus(usb, device.busPath)) {
            device.answer = EDeviceAnswer::Gone;
        } else {
            device.answer = EDeviceAnswer::NotOpened;
            device.refusal = EOpenRefusal::Failed;
        }
        return;
    }
    // The receive buffer is read only after WaitReply reported the reply. A reply that starts with
    // another byte than the version code is no version, and the bootloader question follows.
    if (link.WriteByte(CMD_BOX_VERSION) && link.WaitReply(VERSION_REPLY_BYTES, VERSION_TRIES)
        && link.m_rxBuf[0] == REPLY_BOX_VERSION) {
        const std::uint8_t version[4] = {REPLY_BOX_VERSION, link.m_rxBuf[1], link.m_rxBuf[2], link.m_rxBuf[3]};
        device.answer = EDeviceAnswer::Application;
        device.version = FormatVersion(version);
    } else if (link.IdentifyBootloader()) {
        device.answer = EDeviceAnswer::Bootloader;
    }
    // Reached after each of the three outcomes; the early return above is for a link that never
    // opened.
    link.CloseBox();
    // No answer from a device that is no longer there says nothing of what it is.
    if (!IsBox(device) && !device.busPath.empty() && !OnBus(usb, device.busPath))
        device.answer = EDeviceAnswer::Gone;
}
} // namespace

std::vector<SListedDevice> ListBoxDevices(CUsbXpress& usb, CClock& clock)
{
    std::vector<SListedDevice> devices;
    std::uint32_t count = 0;
    if (usb.GetNumDevices(count) != USB_SUCCESS)
        return devices;
    // Entry i of boxes and entry i of devices are the same device. With a foreign device at index
    // 0 and boxes at 1 and 2, boxes holds 1, 2 and devices has entries 0 and 1.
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

namespace {
// The devices of the box's identity whose serial number is `serial` and that
// do not sit at a bus path of that name.
std::uint32_t CountSerial(CUsbXpress& usb, const std::string& serial)
{
    std::uint32_t count = 0;
    std::uint32_t carrying = 0;
    if (usb.GetNumDevices(count) != USB_SUCCESS)
        return 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        // A bus path equal to the wanted text wins over serial numbers: the 0 drops whatever was
        // counted so far, and ChooseBox then keeps the text as it is.
        if (usb.BusPath(index) == serial)
            return 0;
        if (HasBoxIdentity(usb, index) && usb.SerialNumber(index) == serial)
            ++carrying;
    }
    return carrying;
}
} // namespace

bool ChooseBox(CUsbXpress& usb, CClock& clock, const std::string& wanted, std::string& choice,
               std::vector<SListedDevice>& devices)
{
    choice = wanted;
    std::uint32_t count = 0;
    // A bus path names one device; a serial number may be on several.
    if (!wanted.empty() && CountSerial(usb, wanted) < 2)
        return true;
    // With nothing wanted and at most one device on the bus there is nothing to choose, so no
    // device is opened and the choice stays empty.
    if (wanted.empty() && (usb.GetNumDevices(count) != USB_SUCCESS || count < 2))
        return true;
    devices = ListBoxDevices(usb, clock);
    if (!wanted.empty())
        std::erase_if(devices, [&](const SListedDevice& device) { return device.serial != wanted; });
    const SListedDevice* box = nullptr;
    // Devices that answer Nothing, Application, Nothing give the bus path of the second;
    // Application and Bootloader together are two boxes and give false. If none answers as a box,
    // the choice stays as wanted and the result is still true.
    for (const SListedDevice& device : devices) {
        if (!IsBox(device))
            continue;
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
    case EDeviceAnswer::Gone:
        return "gone: it left the USB bus while it was asked";
    case EDeviceAnswer::NotOpened:
        return std::string("cannot be opened: ") + RefusalReason(device.refusal);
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

std::string RefusalNotice(const SOpenRefusal& refusal)
{
    return "The programming box at USB " + refusal.busPath + " cannot be opened: " + RefusalReason(refusal.reason)
        + ". " + RefusalFix(refusal.reason);
}

// Opens and asks the attached devices again, so it takes as long as a --list.
std::string DescribeNoMatch(CUsbXpress& usb, CClock& clock, const std::string& wanted)
{
    const std::vector<SListedDevice> devices = ListBoxDevices(usb, clock);
    if (devices.empty())
        return "--device " + wanted + ": no device USB 10C4:EA61 is attached at all.";
    std::string text = "--device " + wanted + " is neither the bus path nor the serial number of these:";
    for (const SListedDevice& device : devices)
        text += "\n  " + DescribeDevice(device);
    return text;
}

int ListStatus(const std::vector<SListedDevice>& devices)
{
    // One usable box decides the status wherever it stands in the list. Otherwise a device that
    // could not be opened outweighs silent or departed ones: Nothing and NotOpened give
    // FLASH_BOX_UNUSABLE, Nothing and Gone give FLASH_NO_BOX, as does an empty list.
    bool refused = false;
    for (const SListedDevice& device : devices) {
        if (IsBox(device))
            return FLASH_LOADED;
        refused = refused || device.answer == EDeviceAnswer::NotOpened;
    }
    return refused ? FLASH_BOX_UNUSABLE : FLASH_NO_BOX;
}

} // namespace quarn
