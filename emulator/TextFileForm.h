#pragma once
// The forms a user may have a text update file in: with the line ends that
// tools and editors write (CR LF, LF, CR alone), with or without the last
// one, with its hex digits in upper or lower case. The tests and the fault
// campaign take every form from here, so that what recognises a file by what
// it is meets each of them.

#include <array>
#include <string>
#include <string_view>

namespace quarn {

struct STextFileForm {
    const char* name;
    const char* lineEnd = "\r\n";
    bool lastLineEnd = true;
    bool lowerCase = false;
};

// Every form, the first as the box's tools write a file.
inline constexpr std::array<STextFileForm, 7> TEXT_FILE_FORMS = {{
    {.name = "CR LF"},
    {.name = "LF", .lineEnd = "\n"},
    {.name = "CR", .lineEnd = "\r"},
    {.name = "CR LF, no last line end", .lastLineEnd = false},
    {.name = "LF, no last line end", .lineEnd = "\n", .lastLineEnd = false},
    {.name = "lower case, CR LF", .lowerCase = true},
    {.name = "lower case, LF", .lineEnd = "\n", .lowerCase = true},
}};

// `text`, whose lines end in CR LF, in `form`.
std::string InForm(std::string_view text, const STextFileForm& form);

} // namespace quarn
