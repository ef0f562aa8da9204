#pragma once
// Firmware for the ESC from an upd file: 24-byte binary records passed to the
// ESC's loader unchanged, each acknowledged before the next. Runs on the
// worker thread in place of the monitor cycle and owns the link while it runs;
// every outcome is shown to the user.

#include "update/UpdateContext.h"

#include <cstdint>
#include <string>

namespace quarn {

class CUpdFile;

class CUpdUpdate {
public:
    explicit CUpdUpdate(const SUpdateContext& context);

    void UpdateFromUpdFile();

private:
    // Start, erase and every record; false with m_strError set on a failure.
    bool Load(CUpdFile& file, std::uint64_t size);
    bool Fail(std::string text);
    // Failures before the ESC was asked for anything: an error box.
    void Refuse(const char* text);

    SUpdateContext m_context;
    CBoxLink& m_link;
    CWindowPort& m_port;
    std::string m_strError;
};

} // namespace quarn
