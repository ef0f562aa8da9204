#pragma once
// An update file taken whole into memory before anything is sent: what is
// checked is what is sent, whatever happens to the file on disk meanwhile.
// Update files are small (a box image is about 180 KB of HEX text); anything
// far larger is refused at once from its size, before a byte of it is read.

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

constexpr std::uint64_t MAX_UPDATE_FILE_SIZE = 16 * 1024 * 1024;

enum class EFileRead { Read, Unreadable, TooLarge };

struct SFileInMemory {
    EFileRead result = EFileRead::Unreadable;
    std::vector<std::uint8_t> bytes;
    // Unreadable: the system's reason (errno), 0 when it is no regular file.
    int systemError = 0;
};

// Only a regular file is read (see RegularFile.h); a file larger than
// `limit` bytes, or that grows past it while it is read, is refused.
SFileInMemory ReadFileInMemory(const std::string& path, std::uint64_t limit = MAX_UPDATE_FILE_SIZE);

} // namespace quarn
