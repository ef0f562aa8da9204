/*
 * Prints the collected rows as a Markdown table in two passes: the first finds the widest cell of
 * each column, the header included, and the second pads the cells to those widths.
 */
#include "ResultTable.h"

#include <algorithm>
#include <array>

namespace quarn::bench {

namespace {

constexpr std::size_t COLUMNS = 5;
using Cells = std::array<std::string, COLUMNS>;

// The order here must match the header in Print, since cells and titles meet by index alone.
Cells CellsOf(const SResultRow& row) { return {row.figure, row.measured, row.withoutEarlyWake, row.target, row.met}; }

// Columns are padded by characters as the terminal shows them: a UTF-8
// sequence counts once.
std::size_t ShownWidth(const std::string& text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is two bytes and counts
    // as one.
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void PrintLine(std::ostream& out, const Cells& cells, const std::array<std::size_t, COLUMNS>& widths)
{
    out << '|';
    // Each width must be at least the cell's shown width, or the unsigned subtraction wraps to a
    // huge count.
    for (std::size_t i = 0; i < COLUMNS; ++i)
        out << ' ' << cells[i] << std::string(widths[i] - ShownWidth(cells[i]), ' ') << " |";
    out << '\n';
}

} // namespace

void CResultTable::Print(std::ostream& out) const
{
    const Cells header = {"Figure", "Measured", "Without early wake-up", "Target", "Met"};
    std::array<std::size_t, COLUMNS> widths{};
    for (std::size_t i = 0; i < COLUMNS; ++i)
        widths[i] = ShownWidth(header[i]);
    for (const SResultRow& row : m_rows) {
        const Cells cells = CellsOf(row);
        for (std::size_t i = 0; i < COLUMNS; ++i)
            widths[i] = std::max(widths[i], ShownWidth(cells[i]));
    }
    PrintLine(out, header, widths);
    Cells rule;
    // The dashes form the line that Markdown needs between header and rows.
    for (std::size_t i = 0; i < COLUMNS; ++i)
        rule[i] = std::string(widths[i], '-');
    PrintLine(out, rule, widths);
    for (const SResultRow& row : m_rows)
        PrintLine(out, CellsOf(row), widths);
}

} // namespace quarn::bench
