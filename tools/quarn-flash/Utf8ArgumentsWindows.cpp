/*
 * Splits the process's own UTF-16 command line and converts each piece to UTF-8, handing back the
 * narrow argv only when the split fails.
 */
#include "Utf8Arguments.h"

#include <windows.h>

#include <shellapi.h>

namespace quarn {

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // With -1 as the length, the size counts the closing zero, so "ab" gives 3; a failed
        // conversion gives 0 and ends as an empty argument.
        std::string argument(std::size_t(size > 0 ? size : 1), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        argument.pop_back(); // the closing zero
        arguments.push_back(std::move(argument));
    }
    ::LocalFree(wide);
    return arguments;
}

} // namespace quarn
