#pragma once
// A private folder under the system's temporary directory for the update
// files of emulated sessions (tests, tools, benchmarks) and for the copy of
// the file that a quarn-flash bench loads; it goes away with the object.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarn {

class CTempFolder {
public:
    // `prefix` names the folder, so leftovers can be told apart.
    explicit CTempFolder(const std::string& prefix = "quarn");
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    std::string PathOf(const std::string& name) const;
    // A new file, or new content for an existing one; returns its path.
    std::string WriteFile(const std::string& name, const std::string& content) const;
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& content) const;

private:
    std::filesystem::path m_folder;
};

} // namespace quarn
