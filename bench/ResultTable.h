#pragma once
// The benchmark's figures as a Markdown table, readable in a terminal and
// ready for doc/benchmarks.md.

#include <ostream>
#include <string>
#include <vector>

namespace quarn::bench {

struct SResultRow {
    std::string figure;
    std::string measured;
    std::string withoutEarlyWake; // the same run with a plain 1 ms pause, where it applies
    std::string target;
    std::string met; // "yes", "no", or "-" where nothing was measured
};

class CResultTable {
public:
    void Add(SResultRow row) { m_rows.push_back(std::move(row)); }
    void Print(std::ostream& out) const;

private:
    std::vector<SResultRow> m_rows;
};

} // namespace quarn::bench
