#pragma once
// JSON strings, with one set of rules for everything the program writes as
// JSON (the trace, quarn-flash's and session-sim's event lines) and reads back
// (the trace): UTF-8 passes through; quotes, backslashes and control
// characters are escaped; a byte that is no part of a UTF-8 sequence (a file
// name in Latin-1, a device's odd text) becomes \u00XX, the code point of its
// value, so that every JSON reader takes the line. Reading gives back the
// bytes that were written.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

// `text` as a quoted JSON string.
std::string JsonString(std::string_view text);
// The quoted JSON string at `at` of `json`, unescaped into `value`; `at` then
// stands after its closing quote. False for one that JsonString does not
// write: unclosed, an unknown escape, or \u beyond 00FF.
bool ReadJsonString(std::string_view json, std::size_t& at, std::string& value);

} // namespace quarn
