// How a person sees an update: the progress line redrawn in place on a
// terminal, a plain line per 10 % elsewhere, each with the time since the
// update started, and the closing line after it with the update's time; the
// failure's message on the error stream.

#include "TextOutput.h"

#include "monitor/Session.h"
#include "update/EscProgress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quarn::test {

namespace {

// Each step of the bar comes 123 ms after the one before.
constexpr std::uint32_t STEP_MS = 123;

std::string Bar(int pos, const char* seconds)
{
    const int filled = pos * 40 / 100;
    return "\r[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(40 - filled), ' ') + "] "
        + std::to_string(pos) + "% " + seconds;
}

struct STextCase {
    const char* name;
    bool terminal;
    std::vector<int> positions;
    bool loaded; // else a failure's message box closes the update
    std::string expected;
    std::string expectedErrors;
};

const std::string LOADING = "Loading esc.vx into the ESC.\n";
const std::string FAILED = "Update Error: Data transfer error!";

const STextCase CASES[] = {
    {"PipeWritesEachTenPercentOnce",
     false,
     {1, 9, 10, 11, 19, 20, 20, 55, 100},
     true,
     LOADING + "10% 0.4 s\n20% 0.7 s\n55% 1.0 s\n100% 1.1 s\n" + TEXT_LOADED + " (1.2 s)\n",
     ""},
    {"PipeWithPagesThatSkipTens",
     false,
     {16, 33, 35, 67, 100},
     true,
     LOADING + "16% 0.1 s\n33% 0.2 s\n67% 0.5 s\n100% 0.6 s\n" + TEXT_LOADED + " (0.7 s)\n",
     ""},
    {"PipeFailureAfterSomeProgress", false, {10, 12}, false, LOADING + "10% 0.1 s\n", FAILED + "\n"},
    {"TerminalRedrawsInPlace",
     true,
     {1, 1, 50, 100},
     true,
     LOADING + Bar(1, "0.1 s") + Bar(50, "0.4 s") + Bar(100, "0.5 s") + "\n" + TEXT_LOADED + " (0.6 s)\n",
     ""},
    {"TerminalFailureStartsOnItsOwnLine", true, {30}, false, LOADING + Bar(30, "0.1 s") + "\n", FAILED + "\n"},
};

void PrintTo(const STextCase& row, std::ostream* out) { *out << row.name; }

class TextOutputTest : public ::testing::TestWithParam<STextCase> { };

} // namespace

TEST_P(TextOutputTest, ShowsTheProgressAsTheOutputCanTakeIt)
{
    const STextCase& row = GetParam();
    std::ostringstream out;
    std::ostringstream err;
    CTextOutput output(out, err, row.terminal);

    output.UpdateStarts(TARGET_ESC, "esc.vx");
    std::uint32_t elapsedMs = 0;
    for (const int pos : row.positions)
        output.Progress(pos, std::to_string(pos) + "%", elapsedMs += STEP_MS);
    if (row.loaded) {
        output.Result(0, TEXT_LOADED, elapsedMs += STEP_MS);
    } else {
        output.Message(FLASH_CAPTION, FAILED, EMessageIcon::None);
        output.Result(6, "", elapsedMs += STEP_MS);
    }

    EXPECT_EQ(out.str(), row.expected);
    EXPECT_EQ(err.str(), row.expectedErrors);
}

INSTANTIATE_TEST_SUITE_P(Progress, TextOutputTest, ::testing::ValuesIn(CASES),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace quarn::test
