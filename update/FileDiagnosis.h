#pragma once
// Why an update file is refused, said so that a person can mend it: the line
// and what is wrong with it. The verdict is always the readers' own (VxFile.h,
// HexImage.h, the upd procedure's rule below); this only finds the place and
// names the fault, for quarn-flash, which checks a file before it waits for
// any device. The window's messages stay the procedures' own texts.

#include "update/FileInMemory.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quarn {

struct SFileProblem {
    std::uint64_t line = 0; // counted from 1; 0 for the file as a whole
    std::string text;
};

// Nothing when the vx procedure would take the bytes.
std::optional<SFileProblem> DiagnoseVxFile(std::span<const std::uint8_t> bytes);
// Nothing when the upd procedure would take the bytes.
std::optional<SFileProblem> DiagnoseUpdFile(std::span<const std::uint8_t> bytes);
// Nothing when the box update would take the text and its image.
std::optional<SFileProblem> DiagnoseHexFile(std::span<const std::uint8_t> bytes);

// The upd procedure's rule: a whole number of 24-byte records, and no text
// (a vx or HEX file would reach the ESC as records of ASCII digits).
bool IsUpdRecords(std::span<const std::uint8_t> bytes);

// Why a file could not be taken into memory: the system's reason, or that it
// is no regular file or too large.
std::string DescribeFileRead(const SFileInMemory& file);

} // namespace quarn
