/*
 * Builds Intel HEX text in memory and puts it on disk for the tests. Chained calls append to one
 * string, each record closed by the line end in force at that moment, so a change of line end
 * belongs before the records it is meant for. Write passes the string to WriteTempFile, which
 * stores it under a new name and hands the path to a global gtest environment. That environment
 * deletes the collected files after the last test, so tests need no cleanup of their own.
 */
#include "HexFileFixture.h"

#include "emulator/UpdateFileWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace quarn::test {

namespace {

constexpr std::uint32_t BLOCK_RECORD_SIZE = 32;

// Removes the files the tests wrote once all tests have run.
class CTempFileCleaner final : public ::testing::Environment {
public:
    void Add(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.push_back(path);
    }
    void TearDown() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& path : m_paths)
            std::remove(path.c_str());
        m_paths.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// gtest takes ownership of the environment, so it is not deleted here. Registration happens during
// static initialisation, before the tests run.
CTempFileCleaner* const s_pCleaner
    = static_cast<CTempFileCleaner*>(::testing::AddGlobalTestEnvironment(new CTempFileCleaner));

} // namespace

CHexFileBuilder& CHexFileBuilder::Record(std::uint8_t type, std::uint16_t address,
                                         const std::vector<std::uint8_t>& data, std::optional<std::uint8_t> checksum)
{
    m_strText += HexRecord(type, address, data, checksum) + m_strLineEnd;
    return *this;
}

CHexFileBuilder& CHexFileBuilder::Block(std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    m_strText += HexDataRecords(address, data, BLOCK_RECORD_SIZE, m_strLineEnd);
    return *this;
}

CHexFileBuilder& CHexFileBuilder::Raw(const std::string& text)
{
    m_strText += text;
    return *this;
}

// Affects only records appended afterwards; text already built keeps its line ends.
CHexFileBuilder& CHexFileBuilder::LineEnd(std::string lineEnd)
{
    m_strLineEnd = std::move(lineEnd);
    return *this;
}

std::string CHexFileBuilder::Write() const { return WriteTempFile(m_strText); }

std::string WriteTempFile(const std::string& content)
{
    static std::atomic<unsigned> s_nNext{0};
    // The process id keeps test programs running side by side apart, and the atomic counter does
    // so for calls within one process.
    const std::string path
        = ::testing::TempDir() + "quarn-hex-" + std::to_string(::getpid()) + "-" + std::to_string(s_nNext++) + ".hex";
    // Binary mode keeps line ends and odd bytes exactly as the test wrote them.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), std::streamsize(content.size()));
    EXPECT_TRUE(file.good()) << path;
    s_pCleaner->Add(path);
    return path;
}

} // namespace quarn::test
