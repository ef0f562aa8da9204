#pragma once
// Things a file dialog lets the user pick that are not files, as this
// system has them.

#include "emulator/TempFolder.h"

#include <functional>
#include <string>
#include <vector>

namespace quarn::test {

struct SNonFileKind {
    const char* name;
    // Makes the non-file in `folder` and returns its path.
    std::function<std::string(const CTempFolder& folder)> make;
};

const std::vector<SNonFileKind>& NonFileKinds();

} // namespace quarn::test
