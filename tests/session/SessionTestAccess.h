#pragma once
// A test's way into a session's private fields: it puts the session into a
// state without the monitor cycles that lead there, and reads what only the
// worker keeps. The session names this class its friend; nothing outside the
// tests includes it. Each call reads or writes one field as the session's
// own code does, atomics included.

#include "monitor/Session.h"

#include <cstdint>

namespace quarn {

class CSessionTestAccess {
public:
    explicit CSessionTestAccess(CSession& session)
        : m_session(session)
    {
    }

    void SetTarget(std::uint8_t target) { m_session.m_nTarget = target; }
    void SetLinkState(std::uint8_t state) { m_session.m_nLinkState = state; }
    // The choice that link state 2 belongs to.
    void SetIdentifiedTarget(std::uint8_t target) { m_session.m_nIdentifiedTarget = target; }
    bool IdentifiedRepair() const { return m_session.m_bIdentifiedRepair; }
    void SetBoxTooOld(bool tooOld) { m_session.m_bBoxTooOld = tooOld ? 1 : 0; }
    // A handler's request that the worker takes over at its next step.
    std::uint8_t LinkStateRequest() const { return m_session.m_nLinkStateRequest; }
    void RequestLinkState(std::uint8_t state) { m_session.m_nLinkStateRequest = state; }
    std::uint8_t ProbePhase() const { return m_session.m_nProbePhase; }
    void SetProbePhase(std::uint8_t phase) { m_session.m_nProbePhase = phase; }

    // The worker's own fields.
    std::uint32_t FailCount() const { return m_session.m_nFailCount; }
    void SetEscProtocol(std::uint8_t protocol) { m_session.m_nEscProtocol = protocol; }
    std::uint32_t RefreshVersion() const { return m_session.m_bRefreshVersion; }
    void SetRefreshVersion(std::uint32_t refresh) { m_session.m_bRefreshVersion = refresh; }
    CHexImage& HexImage() { return m_session.m_hexImage; }
    // The context the session gives its updates, with `gate` in place of the
    // session's last check before the first command.
    SUpdateContext UpdateContext(CUpdateGate& gate)
    {
        return {m_session.m_link, m_session.m_port, gate, m_session.m_hexImage, m_session.m_bRefreshVersion};
    }

private:
    CSession& m_session;
};

} // namespace quarn
