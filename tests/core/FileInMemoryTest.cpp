// Update files are taken whole into memory: what is read is all there is,
// and a file far larger than any update file is refused from its size.

#include "update/FileInMemory.h"
#include "emulator/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quarn::test {
namespace {

// Gives a file of any size without writing its content: resize_file needs an existing file, so an
// empty one is made first, and the added length reads as zeros.
std::string SparseFile(const CTempFolder& folder, const std::string& name, std::uint64_t size)
{
    const std::string path = folder.PathOf(name);
    folder.WriteFile(name, std::string());
    std::filesystem::resize_file(path, size);
    return path;
}

struct SSizeCase {
    const char* name;
    std::uint64_t size;
    EFileRead result;
};

// The limit itself is still accepted and one byte more is not. The `ull` keeps the shift out of
// 32-bit int, which 2 << 30 would overflow.
const SSizeCase SIZE_CASES[] = {
    {"empty", 0, EFileRead::Read},
    {"at the limit", MAX_UPDATE_FILE_SIZE, EFileRead::Read},
    {"one byte over the limit", MAX_UPDATE_FILE_SIZE + 1, EFileRead::TooLarge},
    {"two gigabytes, sparse", 2ull << 30, EFileRead::TooLarge},
};

TEST(FileInMemoryTest, TakesFilesUpToTheLimitWholeAndRefusesLargerOnes)
{
    CTempFolder folder("quarn-file-in-memory");
    for (const SSizeCase& row : SIZE_CASES) {
        SCOPED_TRACE(row.name);
        const SFileInMemory file = ReadFileInMemory(SparseFile(folder, "file", row.size));
        EXPECT_EQ(file.result, row.result);
        // A refused file must hand over no bytes at all, not a truncated beginning.
        EXPECT_EQ(file.bytes.size(), row.result == EFileRead::Read ? row.size : 0);
    }
}

TEST(FileInMemoryTest, KeepsTheBytesAsTheyWereWhenRead)
{
    CTempFolder folder("quarn-file-in-memory");
    // The explicit length of 10 is needed because the content starts with a zero byte, where a
    // plain C string would end.
    const std::string content("\x00\x0D\x0A\x1A\xFF:00\r\n", 10);
    const std::string path = folder.WriteFile("file", content);
    const SFileInMemory file = ReadFileInMemory(path);
    // Rewriting the file after the read shows that the result does not depend on the file any
    // more.
    folder.WriteFile("file", "changed afterwards");
    ASSERT_EQ(file.result, EFileRead::Read);
    EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), content);
}

TEST(FileInMemoryTest, MissingFilesAndFoldersAreUnreadable)
{
    CTempFolder folder("quarn-file-in-memory");
    EXPECT_EQ(ReadFileInMemory(folder.PathOf("missing")).result, EFileRead::Unreadable);
    // On POSIX systems a folder can be opened for reading and fails only at the read itself, so it
    // takes another path than the missing file.
    std::filesystem::create_directory(folder.PathOf("folder"));
    EXPECT_EQ(ReadFileInMemory(folder.PathOf("folder")).result, EFileRead::Unreadable);
}

} // namespace
} // namespace quarn::test
