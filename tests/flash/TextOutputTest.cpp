// How a person sees an update: the progress line redrawn in place on a
// terminal, a plain line per 10 % elsewhere, and the closing line after it.

#include "TextOutput.h"

#include "monitor/Session.h"
#include "update/EscProgress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quarn::test {

namespace {

std::string Bar(int pos)
{
    const int filled = pos * 40 / 100;
    return "\r[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(40 - filled), ' ') + "] "
        + std::to_string(pos) + "%";
}

struct STextCase {
    const char* name;
    bool terminal;
    std::vector<int> positions;
    bool loaded; // else a failure's message box closes the update
    std::string expected;
};

const std::string LOADING = "Loading esc.vx into the ESC.\n";
const std::string FAILED = "Update Error: Data transfer error!";

const STextCase CASES[] = {
    {"PipeWritesEachTenPercentOnce",
     false,
     {1, 9, 10, 11, 19, 20, 20, 55, 100},
     true,
     LOADING + "10%\n20%\n55%\n100%\n" + TEXT_LOADED + "\n"},
    {"PipeWithPagesThatSkipTens",
     false,
     {16, 33, 35, 67, 100},
     true,
     LOADING + "16%\n33%\n67%\n100%\n" + TEXT_LOADED + "\n"},
    {"PipeFailureAfterSomeProgress", false, {10, 12}, false, LOADING + "10%\n" + FAILED + "\n"},
    {"TerminalRedrawsInPlace",
     true,
     {1, 1, 50, 100},
     true,
     LOADING + Bar(1) + Bar(50) + Bar(100) + "\n" + TEXT_LOADED + "\n"},
    {"TerminalFailureStartsOnItsOwnLine", true, {30}, false, LOADING + Bar(30) + "\n" + FAILED + "\n"},
};

void PrintTo(const STextCase& row, std::ostream* out) { *out << row.name; }

class TextOutputTest : public ::testing::TestWithParam<STextCase> { };

} // namespace

TEST_P(TextOutputTest, ShowsTheProgressAsTheOutputCanTakeIt)
{
    const STextCase& row = GetParam();
    std::ostringstream out;
    CTextOutput output(out, row.terminal);

    output.UpdateStarts(TARGET_ESC, "esc.vx");
    for (const int pos : row.positions)
        output.Progress(pos, std::to_string(pos) + "%");
    if (row.loaded) {
        output.Result(0, TEXT_LOADED);
    } else {
        output.Message(FLASH_CAPTION, FAILED, EMessageIcon::None);
        output.Result(6, "");
    }

    EXPECT_EQ(out.str(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Progress, TextOutputTest, ::testing::ValuesIn(CASES),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace quarn::test
