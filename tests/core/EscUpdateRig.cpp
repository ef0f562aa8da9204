/*
 * Routes an emulated ESC update through test hooks and turns the port's recorded events into
 * results a test can compare. The session reaches the box only through the tap, which forwards
 * writes, queue polls and reads and fires a hook beside them. A run queues the file dialog's
 * answer, drives the update to its end and then distils the event log. That log is emptied once,
 * in the constructor, and neither run clears it, so a second run on one rig also reports the
 * messages of the first.
 */
#include "EscUpdateRig.h"

#include "update/UpdUpdate.h"
#include "update/VxUpdate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace quarn::test {

UsbStatus CUsbTap::Write(UsbHandle handle, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    const UsbStatus status = m_box.Write(handle, bytes, count, written);
    // Reset before the hook runs, so the hook already sees a count of 0 and the next poll is
    // number 1.
    m_nPollsSinceWrite = 0;
    if (m_afterWrite)
        m_afterWrite(m_box.WriteCount());
    return status;
}

UsbStatus CUsbTap::CheckRxQueue(UsbHandle handle, std::uint32_t& queued, std::uint32_t& queueStatus)
{
    ++m_nPollsSinceWrite;
    // The hook runs before the box is asked, so clock time it spends can make a late answer
    // visible to this same poll.
    if (m_beforePoll)
        m_beforePoll(m_nPollsSinceWrite);
    return m_box.CheckRxQueue(handle, queued, queueStatus);
}

UsbStatus CUsbTap::Read(UsbHandle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& read)
{
    const UsbStatus status = m_box.Read(handle, buffer, count, read);
    if (read > 0 && m_afterRead)
        m_afterRead();
    return status;
}

CEscRig::CEscRig(SEmulatedBoxConfig config, bool openBox)
    : m_box(m_clock, std::move(config)), m_tap(m_box), m_session(m_tap, m_clock, m_port)
{
    // Throws because Google Test's ASSERT macros cannot be used in a constructor.
    if (openBox && !m_session.Link().OpenBox())
        throw std::runtime_error("the emulated box did not open");
    // What a probe left in the window before SELECT was pressed.
    m_port.SetVersionText("01020304");
    m_port.ClearEvents();
}

SOutcome CEscRig::RunVx(const std::string& path)
{
    m_port.QueueFileAnswer(path);
    CVxUpdate(m_session.UpdateContext()).UpdateFromVxFile();
    return Outcome();
}

SOutcome CEscRig::RunUpd(const std::string& path)
{
    m_port.QueueFileAnswer(path);
    CUpdUpdate(m_session.UpdateContext()).UpdateFromUpdFile();
    return Outcome();
}

SOutcome CEscRig::Outcome() const
{
    SOutcome outcome;
    outcome.messages = m_port.EventsOf(EPortEvent::Message);
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Version))
        outcome.versionEmptied = outcome.versionEmptied || event.text.empty();
    return outcome;
}

std::vector<Bytes> CEscRig::WritesFrom(std::uint64_t first)
{
    const std::vector<Bytes> all = m_box.Transcript();
    // Of five writes, `first` = 4 gives the fourth and fifth, and 6 gives none. `first` must be at
    // least 1, as 0 would point before the beginning.
    if (first > all.size())
        return {};
    return std::vector<Bytes>(all.begin() + std::ptrdiff_t(first - 1), all.end());
}

std::vector<std::string> CEscRig::ProgressTexts() const
{
    std::vector<std::string> texts;
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Progress))
        if (texts.empty() ? !event.text.empty() : event.text != texts.back())
            texts.push_back(event.text);
    return texts;
}

std::vector<int> CEscRig::ProgressPositions() const
{
    std::vector<int> positions;
    int last = 0;
    for (const SPortEvent& event : m_port.EventsOf(EPortEvent::Progress))
        if (event.code != last)
            positions.push_back(last = event.code);
    return positions;
}

void ExpectLoaded(CEscRig& rig, const SOutcome& outcome)
{
    // The streamed text is evaluated only on failure, when there is a first message to show.
    EXPECT_TRUE(outcome.messages.empty()) << outcome.messages.front().text;
    EXPECT_EQ(rig.m_port.ProgressText(), LOADED);
    EXPECT_TRUE(outcome.versionEmptied);
    EXPECT_EQ(rig.m_session.m_bRefreshVersion, 1u);
}

void ExpectOneMessage(const SOutcome& outcome, const std::string& text, EMessageIcon icon)
{
    // Leaves only this helper on failure, which protects the indexing below; the calling test goes
    // on.
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_EQ(outcome.messages[0].text, text);
    EXPECT_EQ(outcome.messages[0].icon, icon);
}

} // namespace quarn::test
