#include "emulator/TempFolder.h"

#include <fstream>
#include <stdexcept>
#include <stdlib.h>

namespace quarn {

CTempFolder::CTempFolder(const std::string& prefix)
{
    std::string folder = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(folder.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    m_folder = folder;
}

CTempFolder::~CTempFolder()
{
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
    return WriteFile(name, std::string(content.begin(), content.end()));
}

} // namespace quarn
