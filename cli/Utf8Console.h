#pragma once
// The command line in UTF-8 both ways, the encoding that file names take
// through the core, whatever the system's code page. On Windows the narrow
// arguments come in the ANSI code page, which turns other names into
// question marks, and the C runtime shows printed bytes in that code page on
// a console; a terminal on Linux takes UTF-8 bytes as they are.

#include <filesystem>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace quarn {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The path by which the standard library's streams open a file of that name.
std::filesystem::path Utf8Path(const std::string& name);

// While it lives, what goes to std::cout and std::cerr shows as UTF-8 on a
// console. Output into a file or a pipe stays the same bytes.
class CUtf8Console {
public:
    CUtf8Console();
    ~CUtf8Console();
    CUtf8Console(const CUtf8Console&) = delete;
    CUtf8Console& operator=(const CUtf8Console&) = delete;

private:
    std::unique_ptr<std::streambuf> m_pOut;
    std::unique_ptr<std::streambuf> m_pErr;
    std::streambuf* m_pFormerOut = nullptr;
    std::streambuf* m_pFormerErr = nullptr;
};

} // namespace quarn
