#pragma once
// Firmware for the ESC from a vx file: every line one frame for the ESC's
// loader, each acknowledged before the next. Runs on the worker thread in
// place of the monitor cycle and owns the link while it runs; every outcome
// is shown to the user.

#include "update/UpdateContext.h"
#include "update/VxFile.h"

#include <cstdint>
#include <string>

namespace quarn {

class CVxUpdate {
public:
    explicit CVxUpdate(const SUpdateContext& context);

    void UpdateFromVxFile();

private:
    enum class ELoad { Loaded, Failed, Unreadable };

    // From the handshake to the last frame; on Failed m_strError holds the
    // text of the closing box.
    ELoad Load(const std::string& path, std::int64_t total);
    bool StartLoader();
    bool EraseEscFlash();
    ELoad Fail(std::string text);

    SUpdateContext m_context;
    CBoxLink& m_link;
    CWindowPort& m_port;
    CVxFrame m_frame;
    std::string m_strPercent; // empty until the first frame is acknowledged
    std::string m_strError;
};

} // namespace quarn
