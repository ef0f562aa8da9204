#pragma once
// The fuzz input as a file with a path, kept in memory: the readers open
// files by name, and going through the disk for every input would make the
// disk the bottleneck. The path stays the same for the whole run.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::fuzz {

class CMemoryFile {
public:
    CMemoryFile();
    ~CMemoryFile();
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    // Replaces the whole content; a reader opening Path() afterwards sees it.
    void Replace(const std::uint8_t* data, std::size_t size);
    const std::string& Path() const { return m_strPath; }

private:
    int m_nFd = -1;
    std::string m_strPath;
};

} // namespace quarn::fuzz
