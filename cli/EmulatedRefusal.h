#pragma once
// What quarn-flash --emulated says when the emulated ESC's loader refused a
// line of the file: the loader's record model is our guess, so a file that
// fails against it may still be fine, and the user learns how to try it with
// the loader that takes every line. A real box has no such model to ask.

#include "emulator/EmulatedBox.h"

#include <string>

namespace quarn {

// The explanation of the refusal since the ESC's last erase, or an empty
// text when its loader refused nothing.
std::string ExplainEmulatedRefusal(CEmulatedBox& box);

} // namespace quarn
