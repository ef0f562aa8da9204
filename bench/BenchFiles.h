#pragma once
// The files the benchmarks feed to the updater, written into a folder that
// goes away with the object. Their content is fixed, so runs compare.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quarn::bench {

class CBenchFolder {
public:
    CBenchFolder();
    ~CBenchFolder();
    CBenchFolder(const CBenchFolder&) = delete;
    CBenchFolder& operator=(const CBenchFolder&) = delete;

    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }

private:
    std::filesystem::path m_folder;
};

// `frames` vx lines of `dataBytes` bytes each, CR LF terminated.
void WriteVxFile(const std::string& path, std::uint32_t frames, std::uint32_t dataBytes);

// An Intel HEX file that fills pages `firstPage` to `lastPage` of the box's
// flash in 32-byte records and carries the box's device code on its last
// page, so the device check accepts it when that page is one the bootloader
// takes. The two bytes that will hold the validation signature stay erased.
void WriteHexFile(const std::string& path, std::uint32_t firstPage, std::uint32_t lastPage);

} // namespace quarn::bench
