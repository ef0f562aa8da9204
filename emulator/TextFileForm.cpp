/*
 * Rewrites a CR LF text with the line ends and letter case of a given form, in one pass from front
 * to back.
 */
#include "emulator/TextFileForm.h"

#include <cctype>

namespace quarn {

std::string InForm(std::string_view text, const STextFileForm& form)
{
    constexpr std::string_view CR_LF = "\r\n";
    const std::string_view lineEnd = form.lineEnd;
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, CR_LF.size()) == CR_LF) {
            result += lineEnd;
            at += CR_LF.size();
            continue;
        }
        const char c = text[at++];
        result += form.lowerCase ? char(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    // Cuts one line end at most; a text that ends without one stays as it is.
    if (!form.lastLineEnd && result.ends_with(lineEnd))
        result.resize(result.size() - lineEnd.size());
    return result;
}

} // namespace quarn
