#pragma once
// An invariant of a fuzz target. A broken one aborts, which libFuzzer reports
// as a crash and keeps the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace quarn::fuzz {

[[noreturn]] inline void InvariantBroken(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

} // namespace quarn::fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::quarn::fuzz::InvariantBroken(#condition, __FILE__, __LINE__))
