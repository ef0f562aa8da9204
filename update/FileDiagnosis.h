#pragma once
// An update file judged as its update judges it before the first command:
// the window's message for a refusal, and the line and what is wrong with
// it, said so that a person can mend the file. The update procedures refuse
// by these verdicts; quarn-flash tells them before it waits for any device.
// The grammar stays the readers' own (VxFile.h, HexImage.h); the upd
// records' rule is here.

#include "link/WindowPort.h"
#include "update/FileInMemory.h"
#include "update/HexImage.h"
#include "update/UpdateGate.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quarn {

struct SFileProblem {
    std::uint64_t line = 0; // counted from 1; 0 for the file as a whole
    std::string text;
    // The message box that the update shows for this refusal.
    const char* message = "";
    EMessageIcon icon = EMessageIcon::None;
};

// Nothing when the vx procedure would take the bytes.
std::optional<SFileProblem> DiagnoseVxFile(std::span<const std::uint8_t> bytes);
// Nothing when the upd procedure would take the bytes: a whole number of
// 24-byte records, and no text (a vx or HEX file would reach the ESC as
// records of ASCII digits).
std::optional<SFileProblem> DiagnoseUpdFile(std::span<const std::uint8_t> bytes);
// Nothing when the box update would take the text and its image before it
// looks for the box; `image` holds what the text loaded.
std::optional<SFileProblem> DiagnoseHexFile(std::span<const std::uint8_t> bytes, CHexImage& image);
std::optional<SFileProblem> DiagnoseHexFile(std::span<const std::uint8_t> bytes);

// A file of `kind` as it was taken into memory: the refusal of one that
// could not be read, else the verdict on its bytes. A box image goes to
// `image` when one is given.
std::optional<SFileProblem> DiagnoseUpdateFile(EUpdateKind kind, const SFileInMemory& file, CHexImage* image = nullptr);

// Why a file could not be taken into memory: the system's reason, or that it
// is no regular file or too large.
std::string DescribeFileRead(const SFileInMemory& file);

} // namespace quarn
