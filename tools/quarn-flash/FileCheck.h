#pragma once
// An update file checked before quarn-flash waits for any device, and by
// --check without one: a mistyped name or a damaged file is refused at once,
// with the system's reason or the line and what is wrong with it.

#include "FlashOutput.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

enum class EFileKind { Vx, Upd, Hex };

// What the name says: .vx, .upd or .hex in any case; nothing for another name.
std::optional<EFileKind> KindOfName(const std::string& path);

struct SFileCheck {
    bool accepted = false;
    // Refused: "FILE: reason" or "FILE:LINE: what is wrong", as compilers
    // and editors name a place in a file. Accepted: what the file is for.
    std::string text;
    // Accepted: the bytes that were checked.
    std::vector<std::uint8_t> bytes;
};

SFileCheck CheckUpdateFile(const std::string& path, EFileKind kind);

// --check: the file, of the kind its name says, told on `output`; the exit
// status, FLASH_LOADED or FLASH_REFUSED.
int ReportFileCheck(const std::string& path, CFlashOutput& output);

} // namespace quarn
