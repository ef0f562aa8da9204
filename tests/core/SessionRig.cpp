/*
 * Builds a session over an emulated box and reduces what the window port and the box recorded to
 * plain values a test can compare. An update run queues the dialog's answer, runs one procedure on
 * the session's context with the rig's gate, and gathers the result from the port's events. Those
 * events pile up until they are cleared, so a test with several runs clears them in between. The
 * writes come from the box's transcript and are picked by their position in it.
 */
#include "SessionRig.h"

#include "update/BoxUpdate.h"
#include "update/UpdUpdate.h"
#include "update/VxUpdate.h"

#include <algorithm>
#include <stdexcept>

namespace quarn::test {

// The version the default ESC reports, as a probe would have shown it.
constexpr char PROBED_VERSION[] = "01020304";

CSessionRig::CSessionRig(SEmulatedBoxConfig config, std::uint32_t tickOrigin)
    : m_clock(tickOrigin)
    , m_box(m_clock, std::move(config))
    , m_tap(m_box)
    , m_session(m_tap, m_clock, m_port)
    , m_files("quarn-rig")
{
}

void CSessionRig::OpenBox()
{
    if (!m_session.Link().OpenBox())
        throw std::runtime_error("the emulated box did not open");
    m_port.SetVersionText(PROBED_VERSION);
    // Clearing comes last, so nothing recorded while opening or setting the version can count
    // towards a later outcome.
    m_port.ClearEvents();
}

SOutcome CSessionRig::RunVx(const std::optional<std::string>& path)
{
    m_port.QueueFileAnswer(path);
    const SUpdateOutcome update = CVxUpdate(Context()).UpdateFromVxFile();
    return Outcome(update);
}

SOutcome CSessionRig::RunUpd(const std::optional<std::string>& path)
{
    m_port.QueueFileAnswer(path);
    const SUpdateOutcome update = CUpdUpdate(Context()).UpdateFromUpdFile();
    return Outcome(update);
}

SOutcome CSessionRig::RunHex(const std::optional<std::string>& path)
{
    m_port.QueueFileAnswer(path);
    const SUpdateOutcome update = CBoxUpdate(Context()).UpdateFromHexFile();
    return Outcome(update);
}

SOutcome CSessionRig::Outcome(const SUpdateOutcome& update) const
{
    SOutcome outcome;
    outcome.update = update;
    outcome.messages = m_port.EventsOf(EPortEvent::Message);
    // One empty version text is enough: the flag stays set even if a later event shows a text
    // again.
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Version))
        outcome.versionEmptied = outcome.versionEmptied || event.text.empty();
    return outcome;
}

bool CSessionRig::StepUntilState(std::uint8_t state, int limit)
{
    // The state is looked at only after a step, so a state already reached still costs one step,
    // and a limit of 0 gives false.
    for (int i = 0; i < limit; ++i) {
        m_session.MonitorCycle();
        if (m_session.LinkState() == state)
            return true;
    }
    return false;
}

bool CSessionRig::CycleUntilState(std::uint8_t state, int limit)
{
    for (int i = 0; i < limit; ++i) {
        m_session.WorkerCycle();
        if (m_session.LinkState() == state)
            return true;
    }
    return false;
}

std::vector<std::string> CSessionRig::MessageTexts() const
{
    std::vector<std::string> texts;
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Message))
        texts.push_back(event.text);
    return texts;
}

std::vector<Bytes> CSessionRig::WritesSince(std::uint64_t mark)
{
    const std::vector<Bytes> all = m_box.Transcript();
    // A mark past the end is cut to the transcript's size: with 3 writes, mark 5 gives an empty
    // list.
    return {all.begin() + std::ptrdiff_t(std::min<std::uint64_t>(mark, all.size())), all.end()};
}

// Write numbers start at 1, so first 4 becomes mark 3. Zero is caught because 0 - 1 would wrap to
// a huge mark and return nothing.
std::vector<Bytes> CSessionRig::WritesFrom(std::uint64_t first) { return WritesSince(first == 0 ? 0 : first - 1); }

std::size_t CSessionRig::CountWrites(const Bytes& bytes, std::uint64_t mark)
{
    const std::vector<Bytes> writes = WritesSince(mark);
    return std::size_t(std::count(writes.begin(), writes.end(), bytes));
}

std::vector<std::string> CSessionRig::ProgressTexts() const
{
    std::vector<std::string> texts;
    // Empty texts before the first real one are skipped, but a later emptying counts as a change:
    // "", "33%", "33%", "" gives "33%", "".
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Progress))
        if (texts.empty() ? !event.text.empty() : event.text != texts.back())
            texts.push_back(event.text);
    return texts;
}

std::vector<int> CSessionRig::ProgressPositions() const
{
    std::vector<int> positions;
    // Starting from 0 leaves out an initial reset of the bar, while a later return to 0 is listed.
    int last = 0;
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Progress))
        if (event.code != last)
            positions.push_back(last = event.code);
    return positions;
}

std::vector<int> CSessionRig::PostedCodes() const
{
    std::vector<int> codes;
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Post))
        codes.push_back(event.code);
    return codes;
}

} // namespace quarn::test
