#pragma once
// Firmware for the ESC from an upd file: 24-byte binary records passed to the
// ESC's loader unchanged, each acknowledged before the next. Runs on the
// worker thread in place of the monitor cycle and owns the link while it runs.
// The file is taken into memory and checked whole before the first command;
// the records sent are the bytes that were checked. Every outcome is shown to
// the user and returned.

#include "update/FileInMemory.h"
#include "update/UpdateContext.h"
#include "update/UpdateOutcome.h"

#include <cstdint>
#include <span>

namespace quarn {

// The window's messages for a file that the update refuses.
inline constexpr char TEXT_UPD_READ_FAILED[] = "Failed to read file!";
inline constexpr char TEXT_UPD_INVALID_FILE[] = "Invalid update file!";

class CUpdUpdate {
public:
    explicit CUpdUpdate(const SUpdateContext& context);

    // The window's road: the file dialog, the file read, then UpdateFromMemory.
    SUpdateOutcome UpdateFromUpdFile();
    // Every road: `file` checked whole (FileDiagnosis.h), then loaded.
    SUpdateOutcome UpdateFromMemory(const SFileInMemory& file);

private:
    // Start, erase and every record of `records`, a whole number of them.
    SUpdateOutcome Load(std::span<const std::uint8_t> records);
    // Failures before the ESC was asked for anything: an error box.
    SUpdateOutcome Refuse(const char* text);

    SUpdateContext m_context;
    CBoxLink& m_link;
    CWindowPort& m_port;
};

} // namespace quarn
