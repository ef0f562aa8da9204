#pragma once
// What quarn-flash --list shows: every device of the box's USB identity
// (10C4:EA61, which the USB chip's other products share), where it sits on
// the bus, its serial number, and what it answered when asked as a box.

#include "link/Clock.h"
#include "link/UsbXpress.h"

#include <string>
#include <vector>

namespace quarn {

enum class EDeviceAnswer { Application, Bootloader, Nothing, InUse, NotOpened };

struct SListedDevice {
    std::string busPath;
    std::string serial;
    EDeviceAnswer answer = EDeviceAnswer::Nothing;
    std::string version; // the application's firmware version
};

// Opens each device in turn, asks the box application's version, then the
// box bootloader's identity, and closes it again.
std::vector<SListedDevice> ListBoxDevices(CUsbXpress& usb, CClock& clock);

bool IsBox(const SListedDevice& device);

// The box to use, into `choice`: `wanted` (--device) when given; else, when
// several devices of the box's identity are attached, the bus path of the one
// that answers as a box; else empty, for the first box that opens and
// answers, as the window takes it. False when several answer as boxes: the
// program cannot know which one the user means; `devices` then lists them.
bool ChooseBox(CUsbXpress& usb, CClock& clock, const std::string& wanted, std::string& choice,
               std::vector<SListedDevice>& devices);
// "box application, firmware version EE460138": what the device answered.
std::string DescribeAnswer(const SListedDevice& device);
// "1-1.4  serial 0001  box application, firmware version EE460138"
std::string DescribeDevice(const SListedDevice& device);

} // namespace quarn
