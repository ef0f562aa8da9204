#pragma once
// An update file checked before quarn-flash waits for any device, and by
// --check without one: a mistyped name or a damaged file is refused at once,
// with the system's reason or the line and what is wrong with it.

#include "FlashOutput.h"

#include "update/UpdateKind.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// What the name says: .vx, .upd or .hex in any case; nothing for another name.
std::optional<EUpdateKind> KindOfName(const std::string& path);

struct SFileCheck {
    bool accepted = false;
    // Refused: "FILE: reason" or "FILE:LINE: what is wrong", as compilers
    // and editors name a place in a file. Accepted: what the file is for.
    std::string text;
    // Refused: the window's message box for the refusal, told first.
    std::string message;
    EMessageIcon icon = EMessageIcon::None;
    // Accepted: the bytes that were checked, which the update loads.
    std::vector<std::uint8_t> bytes;
};

// By the rules of the update of that kind (update/FileDiagnosis.h).
SFileCheck CheckUpdateFile(const std::string& path, EUpdateKind kind);
// The refusal told on `output`: the window's message, the place and the fault.
void TellRefusal(const SFileCheck& check, CFlashOutput& output);

// --check: the file, of the kind its name says, told on `output`; the exit
// status, FLASH_LOADED or FLASH_REFUSED.
int ReportFileCheck(const std::string& path, CFlashOutput& output);

} // namespace quarn
