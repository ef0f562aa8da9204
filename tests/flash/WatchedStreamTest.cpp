// Output that cannot be written: the first failure is kept with the system's
// reason, nothing is written after it, and a stream that takes everything
// reports none.

#include "WatchedStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <sstream>

namespace quarn::test {

namespace {

// Takes `room` bytes, then refuses as a full disk does.
class CFullDisk final : public std::streambuf {
public:
    explicit CFullDisk(std::size_t room)
        : m_nRoom(room)
    {
    }
    void MakeRoom(std::size_t room) { m_nRoom = room; }
    std::string m_strTaken;

protected:
    int_type overflow(int_type c) override
    {
        if (m_strTaken.size() >= m_nRoom) {
            errno = ENOSPC;
            return traits_type::eof();
        }
        m_strTaken += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t m_nRoom;
};

TEST(WatchedStreamTest, KeepsTheFirstFailureAndWritesNothingAfterIt)
{
    CFullDisk disk(5);
    CWatchedStream watched(disk);
    std::ostream out(&watched);
    out << "abc" << std::flush;
    EXPECT_EQ(watched.Failure(), 0);
    out << "defgh" << std::flush;
    EXPECT_EQ(watched.Failure(), ENOSPC);
    EXPECT_FALSE(out.good());
    out.clear();
    disk.MakeRoom(100);
    out << "more" << std::flush;
    EXPECT_EQ(disk.m_strTaken, "abcde");
    EXPECT_EQ(watched.Failure(), ENOSPC);
}

TEST(WatchedStreamTest, AStreamThatTakesEverythingHasNoFailure)
{
    std::stringbuf text;
    CWatchedStream watched(text);
    std::ostream out(&watched);
    out << "line one\n" << 'x' << std::flush;
    EXPECT_EQ(watched.Failure(), 0);
    EXPECT_EQ(text.str(), "line one\nx");
}

} // namespace

} // namespace quarn::test
