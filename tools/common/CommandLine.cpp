#include "common/CommandLine.h"

namespace quarn {

namespace {
// An unknown letter, also inside a bundle such as "-xj", comes back in
// optopt; an unknown long option leaves optopt 0 and optind past it.
std::string UnknownOption(const char* argument, int letter)
{
    return letter > 0 ? std::string("-") + char(letter) : std::string(argument);
}
} // namespace

bool ReadCommandLine(int argc, char** argv, std::vector<option> table, const OptionTaker& take,
                     SEmulatedOptions& emulated, bool& help, std::string& error, const std::string& shortOptions)
{
    table.push_back({"help", no_argument, nullptr, HELP_OPTION});
    AddEmulatedOptions(table);
    table.push_back({});
    help = false;
    // "+": stop at the first argument that is no option; ":": a missing value
    // comes back as ':' with the option in optopt, so its own words refuse it.
    const std::string letters = "+:h" + shortOptions;
    optind = 0;
    opterr = 0;
    for (;;) {
        // Which entry of the table was typed: an option with two names is
        // told by the one the user wrote.
        int typed = -1;
        const int code = getopt_long(argc, argv, letters.c_str(), table.data(), &typed);
        if (code == -1)
            break;
        if (code == '?')
            return error = std::string("unknown argument: ") + UnknownOption(argv[optind - 1], optopt), false;
        const bool missing = code == ':';
        const int option = missing ? optopt : code;
        const char* value = missing ? nullptr : optarg;
        if (option == HELP_OPTION)
            return help = true;
        const char* name
            = typed >= 0 && table[std::size_t(typed)].val == option ? table[std::size_t(typed)].name : nullptr;
        switch (TakeEmulatedOption(option, value, emulated, error, name)) {
        case EOptionTaken::Taken:
            continue;
        case EOptionTaken::Refused:
            return false;
        case EOptionTaken::NotEmulated:
            break;
        }
        if (!take(option, value, error))
            return false;
    }
    if (optind < argc)
        return error = std::string("unknown argument: ") + argv[optind], false;
    return true;
}

} // namespace quarn
