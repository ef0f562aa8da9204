#pragma once
// What quarn-flash tells the person or the script that started it. Text for a
// person and JSON lines for a script implement it.

#include "DeviceList.h"

#include "link/WindowPort.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

// The caption of quarn-flash's own message boxes, as the window's caption is
// its program name.
inline constexpr char FLASH_CAPTION[] = "quarn-flash";

class CFlashOutput {
public:
    virtual ~CFlashOutput() = default;

    // The session's link state (LINK_NONE, LINK_BOX_OPEN, LINK_IDENTIFIED) as it changes.
    virtual void LinkState(std::uint8_t state) = 0;
    // TARGET_BOX or TARGET_ESC identified, with its version as the window shows it.
    virtual void Identified(std::uint8_t target, const std::string& version) = 0;
    virtual void UpdateStarts(std::uint8_t target, const std::string& file) = 0;
    // The window's progress bar changed: its position (0 to 100) or its text;
    // `elapsedMs` since the update started.
    virtual void Progress(int pos, const std::string& text, std::uint32_t elapsedMs) = 0;
    // A message box of the window, with the window's text.
    virtual void Message(const std::string& caption, const std::string& text, EMessageIcon icon) = 0;
    // quarn-flash's own explanations.
    virtual void Notice(const std::string& text) = 0;
    // --repeat: the outcome of the bench's ESC number `number` (from 1), whose
    // version was `versionBefore`, as the exit status a single run would
    // have had; `updateMs` when its update started.
    virtual void EscDone(std::uint32_t number, const std::string& versionBefore, int exitStatus,
                         std::optional<std::uint32_t> updateMs)
        = 0;
    // --repeat, once the bench ends: how many ESCs were loaded, how many not.
    virtual void BenchSummary(std::uint32_t loaded, std::uint32_t failed) = 0;
    // --list: one device of the box's USB identity and what it answered.
    virtual void Device(const SListedDevice& device) = 0;
    // The last line: the exit status and, on success, "Successfully Loaded
    // File"; `updateMs` how long the update took, when one started.
    virtual void Result(int exitStatus, const std::string& text, std::optional<std::uint32_t> updateMs) = 0;
};

} // namespace quarn
