#pragma once
// Random update files for the fault campaign, written to a temporary folder,
// each with what the device must hold once it has been loaded completely and
// the number of host writes that a complete update makes.

#include "emulator/TempFolder.h"
#include "emulator/TextFileForm.h"
#include "link/Protocol.h"
#include "update/UpdateKind.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quarn::campaign {

using Bytes = std::vector<std::uint8_t>;

struct SUpdateFile {
    std::string path;
    // ESC: the frames or records in the order the ESC must store them.
    std::vector<Bytes> escFrames;
    // Box: the image of the application flash and the pages the file fills.
    Bytes image;
    std::array<bool, FLASH_PAGE_COUNT> pageUsed{};
    // Host writes of a complete update, from the first one after the file
    // choice up to the last one.
    std::uint64_t writes = 0;
    // Box: the writes that carry the second half of a page, whose answer
    // holds the page CRC.
    std::vector<std::uint64_t> crcWrites;
    // For the ESC, the box's image in this form (of TEXT_FILE_FORMS): to be
    // refused before the ESC is asked for anything.
    std::optional<std::size_t> boxImageForm;
};

SUpdateFile MakeVxFile(std::mt19937_64& random, const CTempFolder& folder);
SUpdateFile MakeUpdFile(std::mt19937_64& random, const CTempFolder& folder);
SUpdateFile MakeHexFile(std::mt19937_64& random, const CTempFolder& folder);
// A box image (MakeHexFile) in a random form, chosen for the ESC's `kind` of update.
SUpdateFile MakeBoxImageForTheEsc(std::mt19937_64& random, const CTempFolder& folder, EUpdateKind kind);

} // namespace quarn::campaign
