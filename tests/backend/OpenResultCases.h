#pragma once
// What libusb's refusal of an open or a claim means for the user differs
// between the systems: each has its table of cases, one test reads it.

#include "RefusingTransport.h"

#include <span>

namespace quarn::test {

struct SOpenResultCase {
    const char* name;
    SRefusals refusals;
    EOpenRefusal reason;
};

// This system's cases (OpenResultCasesPosix.cpp, OpenResultCasesWindows.cpp).
std::span<const SOpenResultCase> OpenResultCases();

} // namespace quarn::test
