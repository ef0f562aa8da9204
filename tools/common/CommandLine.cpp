#include "common/CommandLine.h"

namespace quarn {

bool ReadCommandLine(int argc, char** argv, std::vector<option> table, const OptionTaker& take,
                     SEmulatedOptions& emulated, bool& help, std::string& error)
{
    table.push_back({"help", no_argument, nullptr, HELP_OPTION});
    AddEmulatedOptions(table);
    table.push_back({});
    help = false;
    // "+": stop at the first argument that is no option; ":": a missing value
    // comes back as ':' with the option in optopt, so its own words refuse it.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv, "+:h", table.data(), nullptr);
        if (code == -1)
            break;
        if (code == '?')
            return error = std::string("unknown argument: ") + argv[optind - 1], false;
        const bool missing = code == ':';
        const int option = missing ? optopt : code;
        const char* value = missing ? nullptr : optarg;
        if (option == HELP_OPTION)
            return help = true;
        switch (TakeEmulatedOption(option, value, emulated, error)) {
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
