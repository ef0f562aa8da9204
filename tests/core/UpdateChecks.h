#pragma once
// What the ESC update tests check after a run, and the numbers of the host
// writes that open every ESC update.

#include "SessionRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

namespace quarn::test {

// Writes of the handshake, start and erase that open every ESC update.
constexpr std::uint64_t WRITE_HANDSHAKE = 1;
constexpr std::uint64_t WRITE_START = 2;
constexpr std::uint64_t WRITE_ERASE = 3;
constexpr std::uint64_t WRITE_FIRST_DATA = 4;

constexpr char LOADED[] = "Successfully Loaded File";

// A successful run: no box, the closing text, the version text emptied and
// the refresh of the version asked for.
void ExpectLoaded(CSessionRig& rig, const SOutcome& outcome);
void ExpectOneMessage(const SOutcome& outcome, const std::string& text, EMessageIcon icon);

// One wait of an ESC update: the write it follows, the reply it waits for,
// its budget of polls and the failure shown when the budget runs out.
struct SBudget {
    const char* name;
    std::uint64_t write;
    std::uint8_t reply;
    std::uint64_t polls;
    const char* failure;
};

// A budget, and whether the reply comes at its last poll or never.
using BudgetRow = std::tuple<SBudget, bool>;
std::string BudgetRowName(const ::testing::TestParamInfo<BudgetRow>& info);

// Loses the reply to the budget's write and, when `replies`, sends it at the
// budget's last poll.
void ArmBudget(CSessionRig& rig, const SBudget& budget, bool replies);
// A reply at the last poll is still taken; one that never comes ends the run
// with the budget's failure after exactly that many polls.
void ExpectBudgetOutcome(CSessionRig& rig, const SOutcome& outcome, const SBudget& budget, bool replies);

} // namespace quarn::test
