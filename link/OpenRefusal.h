#pragma once
// What a person is told of a box that is on the bus but cannot be opened:
// the reason in a few words, and what to do about it. The front ends put
// them into their own sentences.

#include "link/UsbXpress.h"

namespace quarn {

// "permission denied"
const char* RefusalReason(EOpenRefusal reason);
// A sentence or two: the fix, with where the steps are written down.
const char* RefusalFix(EOpenRefusal reason);

} // namespace quarn
