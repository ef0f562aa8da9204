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

namespace {

struct SWidthCase {
    const char* name;
    int columns; // 0: not known
    std::string at45;
    std::string at100;
};

// At 45 % after 1.2 s, and at 100 % after 12.3 s: the bar fills what the
// terminal leaves beside the widest percentage and the time, one column short
// of the edge, and keeps its width as the percentage gains digits.
const SWidthCase WIDTHS[] = {
    {"WideTerminal", 120, "[" + std::string(18, '#') + std::string(22, ' ') + "] 45% 1.2 s",
     "[" + std::string(40, '#') + "] 100% 12.3 s"},
    {"UnknownWidth", 0, "[" + std::string(18, '#') + std::string(22, ' ') + "] 45% 1.2 s",
     "[" + std::string(40, '#') + "] 100% 12.3 s"},
    {"FortyColumns", 40, "[" + std::string(11, '#') + std::string(15, ' ') + "] 45% 1.2 s",
     "[" + std::string(25, '#') + "] 100% 12.3 s"},
    // The time's extra digit takes the bar below its floor.
    {"AtTheFloor", 24, "[" + std::string(4, '#') + std::string(6, ' ') + "] 45% 1.2 s", "100%"},
    {"BelowTheFloor", 20, "45%", "100%"},
};

void PrintTo(const SWidthCase& row, std::ostream* out) { *out << row.name; }

class ProgressWidthTest : public ::testing::TestWithParam<SWidthCase> { };

} // namespace

TEST_P(ProgressWidthTest, FitsTheTerminalWithoutWrapping)
{
    const SWidthCase& row = GetParam();
    std::ostringstream out;
    std::ostringstream err;
    CTextOutput output(out, err, true, [&] { return row.columns; });
    output.UpdateStarts(TARGET_ESC, "esc.vx");
    out.str("");

    output.Progress(45, "45%", 1200);
    EXPECT_EQ(out.str(), "\r" + row.at45);
    out.str("");
    output.Progress(100, "100%", 12300);
    // A shorter line blanks what is left of the one before.
    const std::size_t blanks = row.at45.size() > row.at100.size() ? row.at45.size() - row.at100.size() : 0;
    EXPECT_EQ(out.str(), "\r" + row.at100 + std::string(blanks, ' '));
    if (row.columns > 0) {
        EXPECT_LT(row.at45.size(), std::size_t(row.columns));
        EXPECT_LT(row.at100.size() + blanks, std::size_t(row.columns));
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressWidthTest, ::testing::ValuesIn(WIDTHS),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace quarn::test
