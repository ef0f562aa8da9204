#pragma once
// A program's command line on getopt_long: its own options and the emulated
// box's, in any order; each of its own goes to `take` as it comes.

#include "common/EmulatedOptions.h"

#include <functional>
#include <string>
#include <vector>

namespace quarn {

// getopt_long's code for --help and -h, which every program takes.
constexpr int HELP_OPTION = 'h';

// Takes one of the program's own options; `value` is null when a value it
// needs is missing. False with `error` refuses the command line.
using OptionTaker = std::function<bool(int code, const char* value, std::string& error)>;

// False with `error` for an unknown option, a bad or missing value, or an
// argument that is no option. --help stops the reading: `help` is set and
// whatever follows is not looked at. `shortOptions` are the program's own
// one-letter forms in getopt's notation ("e:i"); their codes are the letters.
bool ReadCommandLine(int argc, char** argv, std::vector<option> table, const OptionTaker& take,
                     SEmulatedOptions& emulated, bool& help, std::string& error, const std::string& shortOptions = "");

} // namespace quarn
