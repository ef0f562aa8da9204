#pragma once
// Random update files for the fault campaign, written to a temporary folder,
// each with what the device must hold once it has been loaded completely and
// the number of host writes that a complete update makes.

#include "emulator/TempFolder.h"
#include "link/Protocol.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quarn::campaign {

using Bytes = std::vector<std::uint8_t>;

enum class EUpdateKind { Vx, Upd, Box };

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
};

SUpdateFile MakeVxFile(std::mt19937_64& random, const CTempFolder& folder);
SUpdateFile MakeUpdFile(std::mt19937_64& random, const CTempFolder& folder);
SUpdateFile MakeHexFile(std::mt19937_64& random, const CTempFolder& folder);

} // namespace quarn::campaign
