// The trace is written by a thread of its own: a call of the device never
// waits for the disk, and calls that a full queue cannot take are counted
// where they are missing and at the trace's end.

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "link/trace/TracingUsb.h"
#include "link/trace/UsbTraceEvent.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {
namespace {

// A disk that does not take what is written from any thread but the test's
// own until it is let go; what the test's thread writes goes through at once,
// and is noted.
class CStalledSink final : public std::stringbuf {
public:
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bReleased = true;
        }
        m_released.notify_all();
    }
    bool CallerWrote() const { return m_bCallerWrote; }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        Hold();
        return std::stringbuf::xsputn(text, count);
    }
    int_type overflow(int_type c) override
    {
        Hold();
        return std::stringbuf::overflow(c);
    }

private:
    void Hold()
    {
        if (std::this_thread::get_id() == m_caller) {
            m_bCallerWrote = true;
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_released.wait(lock, [&] { return m_bReleased; });
    }

    const std::thread::id m_caller = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_bReleased = false;
    bool m_bCallerWrote = false;
};

struct STraceLines {
    std::uint64_t calls = 0;
    std::uint64_t lostWhere = 0; // summed over the lines where calls are missing
    std::uint64_t lostInAll = 0;
    std::vector<std::string> other;
};

std::uint64_t NumberAfter(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + key.size() + 3));
}

STraceLines ReadLines(const std::string& text)
{
    STraceLines lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (ParseTraceLine(line))
            ++lines.calls;
        else if (line.find("\"lostLinesInAll\":") != std::string::npos)
            lines.lostInAll += NumberAfter(line, "lostLinesInAll");
        else if (line.find("\"lostLines\":") != std::string::npos)
            lines.lostWhere += NumberAfter(line, "lostLines");
        else
            lines.other.push_back(line);
    }
    return lines;
}

constexpr std::uint64_t CALLS = 40;

void MakeCalls(CUsbXpress& usb)
{
    std::uint32_t count = 0;
    for (std::uint64_t call = 0; call < CALLS; ++call)
        usb.GetNumDevices(count);
}

TEST(TraceWriterTest, CallsGoOnWhileTheDiskTakesNothing)
{
    CVirtualClock clock;
    CEmulatedBox box(clock);
    CStalledSink sink;
    std::ostream out(&sink);
    {
        CTracingUsb tracing(box, clock, out);
        MakeCalls(tracing);
        sink.Release();
    }
    EXPECT_FALSE(sink.CallerWrote()) << "a call waited for the disk";
    const STraceLines lines = ReadLines(sink.str());
    EXPECT_EQ(lines.calls, CALLS);
    EXPECT_EQ(lines.lostInAll, 0u);
    EXPECT_TRUE(lines.other.empty()) << lines.other.front();
}

TEST(TraceWriterTest, CallsAFullQueueCannotTakeAreCountedWhereTheyAreMissingAndAtTheEnd)
{
    constexpr std::size_t QUEUE = 4;
    CVirtualClock clock;
    CEmulatedBox box(clock);
    CStalledSink sink;
    std::ostream out(&sink);
    CTracingUsb tracing(box, clock, out, QUEUE);
    MakeCalls(tracing);
    sink.Release();
    tracing.Finish();
    const STraceLines lines = ReadLines(sink.str());
    // At most a queue in the writer's hands and a queue waiting.
    EXPECT_LE(lines.calls, 2 * QUEUE);
    EXPECT_EQ(lines.calls + lines.lostWhere, CALLS);
    EXPECT_EQ(lines.lostInAll, lines.lostWhere);
    // What quarn-flash tells at the end: the same count.
    EXPECT_EQ(tracing.LostLines(), lines.lostInAll);
    EXPECT_TRUE(lines.other.empty()) << lines.other.front();
}

} // namespace
} // namespace quarn::test
