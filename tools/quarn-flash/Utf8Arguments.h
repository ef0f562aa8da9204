#pragma once
// The command line's arguments in UTF-8, the encoding that file names take
// through the core, whatever the system's code page: on Windows the narrow
// arguments come in the ANSI code page, which turns other names into
// question marks.

#include <string>
#include <vector>

namespace quarn {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

} // namespace quarn
