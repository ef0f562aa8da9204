/*
 * Turns a row's free text into a name GoogleTest accepts, dropping all but letters and digits and
 * capitalising the start of each word.
 */
#include "RowName.h"

#include <cctype>

namespace quarn::test {

std::string RowName(std::string_view words)
{
    std::string name;
    bool wordStart = true;
    for (char c : words) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? char(std::toupper(byte)) : c;
        wordStart = false;
    }
    return name;
}

} // namespace quarn::test
