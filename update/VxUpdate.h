#pragma once
// Firmware for the ESC from a vx file: every line one frame for the ESC's
// loader, each acknowledged before the next. Runs on the worker thread in
// place of the monitor cycle and owns the link while it runs. The file is
// taken into memory and checked whole before the first command; the frames
// sent are the lines that were checked. Every outcome is shown to the user
// and returned.

#include "update/FileInMemory.h"
#include "update/UpdateContext.h"
#include "update/UpdateOutcome.h"
#include "update/VxFile.h"

#include <cstdint>
#include <span>
#include <string>

namespace quarn {

// The window's messages for a file that the update refuses.
inline constexpr char TEXT_VX_READ_ERROR[] = "Read File Error!";
inline constexpr char TEXT_VX_FORMAT_ERROR[] = "Update Error: Update file format error!";

class CVxUpdate {
public:
    explicit CVxUpdate(const SUpdateContext& context);

    // The window's road: the file dialog, the file read, then UpdateFromMemory.
    SUpdateOutcome UpdateFromVxFile();
    // Every road: `file` checked whole (FileDiagnosis.h), then loaded.
    SUpdateOutcome UpdateFromMemory(const SFileInMemory& file);

private:
    // From the handshake to the last frame of `text`, a checked vx text.
    SUpdateOutcome Load(std::span<const std::uint8_t> text, std::int64_t total);
    bool StartLoader();
    bool EraseEscFlash();
    // Nothing was sent: the box, and the version shown, stay as they are.
    SUpdateOutcome Refuse(const char* text, EMessageIcon icon);

    SUpdateContext m_context;
    CBoxLink& m_link;
    CWindowPort& m_port;
    CVxFrame m_frame;
    std::string m_strPercent; // empty until the first frame is acknowledged
};

} // namespace quarn
