#pragma once
// The files the benchmarks feed to the updater, written into a folder that
// goes away with the object (CTempFolder). Their content is fixed, so runs compare.

#include "emulator/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quarn::bench {

// `frames` vx lines, CR LF terminated: Intel HEX data records of `dataBytes`
// bytes each, the last line the end-of-file record.
void WriteVxFile(const std::string& path, std::uint32_t frames, std::uint32_t dataBytes);

// An Intel HEX file that fills pages `firstPage` to `lastPage` of the box's
// flash in 32-byte records and carries the box's device code on its last
// page, so the device check accepts it when that page is one the bootloader
// takes. The two bytes that will hold the validation signature stay erased.
void WriteHexFile(const std::string& path, std::uint32_t firstPage, std::uint32_t lastPage);

} // namespace quarn::bench
