/*
 * Tallies judged runs and prints the tallies as aligned text. Add puts a run into one row of each
 * grouping and into the total, so the fault, move and update groups each sum to the total, while
 * the box image group sums only to the runs that had such a file. Print walks the same arrays by
 * index and changes no count.
 */
#include "CampaignTable.h"

#include <cstdio>
#include <string>

namespace quarn::campaign {

namespace {
// Both formats must keep the same column widths: a line is 95 characters plus its line end while
// each value fits its column.
constexpr char HEADER[] = "%-34s %6s %10s %10s %10s %10s %9s\n";
constexpr char ROW[] = "%-34s %6llu %10llu %10llu %10llu %10llu %9llu\n";
} // namespace

void CCampaignTable::Count(SRow& row, const SJudgement& judgement)
{
    ++row.runs;
    ++row.verdicts[std::size_t(judgement.verdict)];
    // A run counts once here however many problems it has: three problems still add 1.
    if (!judgement.problems.empty())
        ++row.withProblems;
}

void CCampaignTable::Add(const SRunPlan& plan, const SUpdateFile& file, const SJudgement& judgement)
{
    if (file.boxImageForm)
        Count(m_byBoxImageForm[*file.boxImageForm], judgement);
    Count(m_byFault[std::size_t(plan.fault)], judgement);
    Count(m_byMove[std::size_t(plan.move)], judgement);
    Count(m_byUpdate[std::size_t(plan.kind)], judgement);
    Count(m_total, judgement);
}

void CCampaignTable::PrintRow(std::ostream& out, const char* name, const SRow& row)
{
    using ull = unsigned long long;
    char line[160];
    // The casts match %llu, as std::uint64_t may be a different type of the same size.
    std::snprintf(line, sizeof line, ROW, name, ull(row.runs), ull(row.verdicts[std::size_t(EVerdict::Success)]),
                  ull(row.verdicts[std::size_t(EVerdict::ReportedFailure)]),
                  ull(row.verdicts[std::size_t(EVerdict::FalseSuccess)]),
                  ull(row.verdicts[std::size_t(EVerdict::FalseFailure)]), ull(row.withProblems));
    out << line;
}

void CCampaignTable::Print(std::ostream& out) const
{
    char header[160];
    std::snprintf(header, sizeof header, HEADER, "", "runs", "successes", "failures", "false succ", "false fail",
                  "problems");
    out << header;
    for (std::size_t kind = 0; kind < m_byFault.size(); ++kind)
        PrintRow(out, FaultName(EFaultKind(kind)), m_byFault[kind]);
    out << '\n';
    // The temporary string lives until PrintRow returns, so its c_str() stays valid for the call.
    for (std::size_t move = 0; move < m_byMove.size(); ++move)
        PrintRow(out, (std::string("move: ") + MoveName(EUserMove(move))).c_str(), m_byMove[move]);
    out << '\n';
    for (std::size_t kind = 0; kind < m_byUpdate.size(); ++kind)
        PrintRow(out, UpdateKindOf(EUpdateKind(kind)).name, m_byUpdate[kind]);
    out << '\n';
    for (std::size_t form = 0; form < m_byBoxImageForm.size(); ++form)
        PrintRow(out, (std::string("box image, ") + TEXT_FILE_FORMS[form].name).c_str(), m_byBoxImageForm[form]);
    out << '\n';
    PrintRow(out, "all runs", m_total);
    out << "\nfailures: failure reported and the device does not hold the file\n"
           "false fail: failure reported although the device holds the file\n"
           "problems: runs that broke another rule (boxes, controls, waits)\n";
}

} // namespace quarn::campaign
