#pragma once
// What the ESC update tests check after a run, and the numbers of the host
// writes that open every ESC update.

#include "SessionRig.h"

#include <cstdint>
#include <string>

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

} // namespace quarn::test
