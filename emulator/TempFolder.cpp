/*
 * Makes a folder with a random name, writes files into it and removes it with its content when the
 * object goes. The constructor either ends with a folder or throws, so the other methods can rely
 * on m_folder.
 */
#include "emulator/TempFolder.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace quarn {

CTempFolder::CTempFolder(const std::string& prefix)
{
    // A new folder of a random name, made by this object alone: creating
    // it fails when the name is taken, and another name is tried.
    std::random_device seed;
    std::mt19937_64 names(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (prefix + "-" + std::to_string(names()));
        std::error_code error;
        // False for a name that is taken as well as for an error; both lead to the next name, and
        // after 100 of them the constructor throws.
        if (std::filesystem::create_directory(folder, error)) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            m_folder = folder;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

CTempFolder::~CTempFolder()
{
    // Given an error code, remove_all reports a file system error there instead of throwing it out
    // of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string CTempFolder::PathOf(const std::string& name) const { return (m_folder / name).string(); }

std::string CTempFolder::WriteFile(const std::string& name, const std::string& content) const
{
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string CTempFolder::WriteFile(const std::string& name, const std::vector<std::uint8_t>& content) const
{
    // The string is built from the iterator range, so zero bytes in the content are kept.
    return WriteFile(name, std::string(content.begin(), content.end()));
}

} // namespace quarn
