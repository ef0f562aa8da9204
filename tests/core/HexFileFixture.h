#pragma once
// Tiny Intel HEX files for the tests: records are built one by one, with the
// right checksum unless a test asks for a wrong one, and written to a
// temporary file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

class CHexFileBuilder {
public:
    // One record; `checksum` replaces the correct one.
    CHexFileBuilder& Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data,
                            std::optional<std::uint8_t> checksum = std::nullopt);
    CHexFileBuilder& Data(std::uint16_t address, const std::vector<std::uint8_t>& data,
                          std::optional<std::uint8_t> checksum = std::nullopt)
    {
        return Record(0x00, address, data, checksum);
    }
    // `data` in data records of 32 bytes.
    CHexFileBuilder& Block(std::uint32_t address, const std::vector<std::uint8_t>& data);
    CHexFileBuilder& End() { return Record(0x01, 0, {}); }
    CHexFileBuilder& Raw(const std::string& text);
    CHexFileBuilder& LineEnd(std::string lineEnd);

    const std::string& Text() const { return m_strText; }
    // Writes the text to a new temporary file and returns its path.
    std::string Write() const;

private:
    std::string m_strText;
    std::string m_strLineEnd = "\r\n";
};

// A new temporary file holding `content`.
std::string WriteTempFile(const std::string& content);

} // namespace quarn::test
