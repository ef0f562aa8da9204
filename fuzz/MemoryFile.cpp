/*
 * Holds one anonymous memory file for the object's lifetime and rewrites its content in place, so
 * the path stays valid; a failed create, truncate or write aborts the process.
 */
#include "MemoryFile.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace quarn::fuzz {

namespace {
[[noreturn]] void Fatal(const char* what)
{
    std::perror(what);
    std::abort();
}
} // namespace

CMemoryFile::CMemoryFile()
{
    m_nFd = memfd_create("quarn-fuzz-input", MFD_CLOEXEC);
    if (m_nFd < 0)
        Fatal("memfd_create");
    // Opening this path opens the memory file anew, with its own position.
    m_strPath = "/proc/self/fd/" + std::to_string(m_nFd);
}

CMemoryFile::~CMemoryFile() { ::close(m_nFd); }

void CMemoryFile::Replace(const std::uint8_t* data, std::size_t size)
{
    // Emptying first keeps the tail of a longer earlier input from surviving a shorter one.
    if (::ftruncate(m_nFd, 0) != 0)
        Fatal("ftruncate");
    std::size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so the loop continues from the count done.
        const ssize_t put = ::pwrite(m_nFd, data + done, size - done, off_t(done));
        if (put <= 0)
            Fatal("pwrite");
        done += std::size_t(put);
    }
}

} // namespace quarn::fuzz
