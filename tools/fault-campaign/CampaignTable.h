#pragma once
// The campaign's tally: runs and verdicts by fault kind, by the user's move,
// by update kind and by the form of a box image chosen for the ESC, printed
// as a table.

#include "FaultPlan.h"
#include "Verdict.h"

#include <array>
#include <cstdint>
#include <ostream>

namespace quarn::campaign {

class CCampaignTable {
public:
    void Add(const SRunPlan& plan, const SUpdateFile& file, const SJudgement& judgement);
    void Print(std::ostream& out) const;

    std::uint64_t Runs() const { return m_total.runs; }
    std::uint64_t FalseSuccesses() const { return m_total.verdicts[std::size_t(EVerdict::FalseSuccess)]; }
    std::uint64_t RunsWithProblems() const { return m_total.withProblems; }

private:
    struct SRow {
        std::uint64_t runs = 0;
        std::array<std::uint64_t, VERDICT_COUNT> verdicts{};
        std::uint64_t withProblems = 0;
    };
    static void Count(SRow& row, const SJudgement& judgement);
    static void PrintRow(std::ostream& out, const char* name, const SRow& row);

    std::array<SRow, FAULT_KIND_COUNT> m_byFault{};
    std::array<SRow, USER_MOVE_COUNT> m_byMove{};
    std::array<SRow, 3> m_byUpdate{};
    std::array<SRow, TEXT_FILE_FORMS.size()> m_byBoxImageForm{};
    SRow m_total;
};

} // namespace quarn::campaign
