#include "Utf8Console.h"

namespace quarn {

// The bytes as given: Linux file names are bytes, shown as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path Utf8Path(const std::string& name) { return name; }

CUtf8Console::CUtf8Console() = default;

CUtf8Console::~CUtf8Console() = default;

} // namespace quarn
