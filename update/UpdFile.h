#pragma once
// A binary update file read in place: its length when opened, then its
// bytes in order. Reads go straight to the file, so a record read late in a
// run sees the file as it is then.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn {

class CUpdFile {
public:
    CUpdFile() = default;
    ~CUpdFile();
    CUpdFile(const CUpdFile&) = delete;
    CUpdFile& operator=(const CUpdFile&) = delete;

    // False unless `path` is a regular file that can be read: anything else
    // has no length to check.
    bool Open(const std::string& path);
    std::uint64_t Length() const { return m_nLength; }
    // Up to `count` bytes into `buffer`; fewer only at the end of the file or
    // on a read error, 0 when nothing is left.
    std::size_t Read(std::uint8_t* buffer, std::size_t count);

private:
    int m_nFd = -1;
    std::uint64_t m_nLength = 0;
};

} // namespace quarn
