#pragma once
// Test names for the rows of a parameterised table: each row carries a
// readable `name`, and its test is named after it, so every row is its own
// ctest entry with a name that stays the same from build to build.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarn::test {

// "page 10 half 0: refused" becomes "Page10Half0Refused".
std::string RowName(std::string_view words);

struct SRowName {
    template <class TRow> std::string operator()(const ::testing::TestParamInfo<TRow>& info) const
    {
        return RowName(info.param.name);
    }
};

} // namespace quarn::test
