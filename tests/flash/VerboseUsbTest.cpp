// -v's lines share standard error with libusb's own debug lines (-vv), which
// its event thread writes at any moment: each of ours must reach the stream
// in one piece, or the two interleave inside a line.

#include "VerboseUsb.h"

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"

#include <gtest/gtest.h>

#include <streambuf>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

// Keeps each write the stream passes on as one piece.
class CPieces final : public std::streambuf {
public:
    std::vector<std::string> m_pieces;

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        m_pieces.emplace_back(text, std::size_t(count));
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            m_pieces.emplace_back(1, char(c));
        return c;
    }
};

TEST(VerboseUsbTest, EachLineIsOneWrite)
{
    CVirtualClock clock;
    CEmulatedBox box(clock);
    CPieces pieces;
    std::ostream out(&pieces);
    CVerboseUsb verbose(box, out);

    std::uint32_t count = 0;
    ASSERT_EQ(verbose.GetNumDevices(count), USB_SUCCESS);
    UsbHandle handle = INVALID_HANDLE;
    ASSERT_EQ(verbose.Open(0, handle), USB_SUCCESS);
    const std::uint8_t version = 0xE1;
    std::uint32_t written = 0;
    ASSERT_EQ(verbose.Write(handle, &version, 1, written), USB_SUCCESS);
    verbose.Close(handle);

    ASSERT_GE(pieces.m_pieces.size(), 3u);
    for (const std::string& piece : pieces.m_pieces) {
        EXPECT_EQ(piece.rfind("quarn-flash: USB: ", 0), 0u) << piece;
        EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
    }
}

} // namespace
} // namespace quarn::test
