/*
 * Words the emulated ESC loader's refusal of a file line for the user, or gives an empty text when
 * there is none.
 */
#include "EmulatedRefusal.h"

namespace quarn {

namespace {
const char* Reason(EFrameRefusal reason)
{
    switch (reason) {
    case EFrameRefusal::Length:
        return "its length does not match the byte count at its start";
    case EFrameRefusal::Checksum:
        return "its checksum is wrong";
    case EFrameRefusal::AfterEnd:
        return "it comes after the end-of-file record";
    }
    return "";
}
} // namespace

std::string ExplainEmulatedRefusal(CEmulatedBox& box)
{
    const std::optional<SFrameRefusal> refusal = box.EscRefusal();
    if (!refusal)
        return {};
    return "The emulated ESC's loader refused line " + std::to_string(refusal->frame)
        + " of the file: " + Reason(refusal->reason)
        + ". It reads each line as one Intel HEX record, which is our guess at what a real ESC takes;"
          " to try the file with a loader that takes every line, add --esc-loader any.";
}

} // namespace quarn
