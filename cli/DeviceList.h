#pragma once
// What quarn-flash --list shows: every device of the box's USB identity
// (10C4:EA61, which the USB chip's other products share), where it sits on
// the bus, its serial number, and what it answered when asked as a box.

#include "link/Clock.h"
#include "link/UsbXpress.h"

#include <string>
#include <vector>

namespace quarn {

enum class EDeviceAnswer {
    Application,
    Bootloader,
    Nothing,   // opened, but it answered neither question
    Gone,      // it left the bus while it was asked
    NotOpened, // see refusal
};

struct SListedDevice {
    std::string busPath;
    std::string serial;
    EDeviceAnswer answer = EDeviceAnswer::Nothing;
    std::string version; // the application's firmware version
    EOpenRefusal refusal = EOpenRefusal::None;
};

// Opens each device in turn, asks the box application's version, then the
// box bootloader's identity, and closes it again.
std::vector<SListedDevice> ListBoxDevices(CUsbXpress& usb, CClock& clock);

bool IsBox(const SListedDevice& device);

// The box to use, into `choice`: `wanted` (--device) when it is a bus path
// or a serial number that one device carries; else, when several devices of
// the box's identity (with that serial number, when one is wanted) are
// attached, the bus path of the one that answers as a box; else `wanted`, or
// empty for the first box that opens and answers, as the window takes it.
// False when several answer as boxes: the program cannot know which one the
// user means; `devices` then lists them.
bool ChooseBox(CUsbXpress& usb, CClock& clock, const std::string& wanted, std::string& choice,
               std::vector<SListedDevice>& devices);
// "box application, firmware version EE460138": what the device answered.
std::string DescribeAnswer(const SListedDevice& device);
// "1-1.4  serial 0001  box application, firmware version EE460138"
std::string DescribeDevice(const SListedDevice& device);
// "The programming box at USB 1-1 cannot be opened: permission denied.",
// followed by the fix.
std::string RefusalNotice(const SOpenRefusal& refusal);
// When --device `wanted` matched no box: what is attached instead.
std::string DescribeNoMatch(CUsbXpress& usb, CClock& clock, const std::string& wanted);
// --list's exit status: whether any device listed can be used, and if not,
// whether one was there and could not be opened.
int ListStatus(const std::vector<SListedDevice>& devices);

} // namespace quarn
