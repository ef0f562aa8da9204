#include "Utf8Arguments.h"

namespace quarn {

// The bytes as given: Linux file names are bytes, shown as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

} // namespace quarn
