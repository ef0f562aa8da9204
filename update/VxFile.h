#pragma once
// vx update files for the ESC: 8-bit text lines, each a ':' followed by pairs
// of upper-case hexadecimal digits, each line one frame for the ESC's loader.
// A line ends at LF; a CR directly before the LF goes with it; a last line
// without terminator is a line; a LF at the very end opens no further line.
// The file is read into memory first (FileInMemory.h); these work on its bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// One frame: the ':' mark and the bytes decoded from one line.
constexpr std::size_t VX_FRAME_BUFFER_SIZE = 131072;
// The longest line whose frame fits: ':' and 2 x 131071 digits.
constexpr std::size_t VX_MAX_LINE_LENGTH = 2 * VX_FRAME_BUFFER_SIZE - 1;

// The lines of a vx file's text, in order, each without its terminator.
class CVxLines {
public:
    explicit CVxLines(std::span<const std::uint8_t> text)
        : m_text(reinterpret_cast<const char*>(text.data()), text.size())
    {
    }

    // The next line; false at the end of the text.
    bool Next(std::string_view& line);

private:
    std::string_view m_text;
    std::size_t m_nAt = 0;
};

class CVxFrame {
public:
    CVxFrame()
        : m_buffer(VX_FRAME_BUFFER_SIZE)
    {
    }

    // Converts a whole line. False, with nothing usable in the frame, for an
    // empty line, a first character other than ':', a character outside
    // 0-9 and A-F, an odd number of digits, or a line too long for the buffer.
    bool Decode(std::string_view line);
    // Why the last Decode failed, as a person who mends the file reads it:
    // "'a' in column 4 is no upper-case hex digit".
    std::string Fault() const;
    const std::uint8_t* Data() const { return m_buffer.data(); }
    // (L + 1) / 2 bytes for a line of L characters.
    std::uint32_t Size() const { return m_nSize; }

private:
    enum class EFault { None, EmptyLine, NoMark, TooLong, BadDigit, OddDigits };

    bool Refuse(EFault fault, std::size_t column = 0, char character = 0);

    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_nSize = 0;
    EFault m_eFault = EFault::None;
    std::size_t m_nFaultColumn = 0; // BadDigit: from 1
    char m_cFault = 0;
};

// "'a' in column 4 is no upper-case hex digit": said of vx and HEX lines alike.
std::string BadDigitFault(char character, std::size_t column);

enum class EVxFileCheck { Valid, BadFormat };

struct SVxFileCheck {
    EVxFileCheck result = EVxFileCheck::BadFormat;
    std::int64_t total = 0; // sum of the frame sizes of a valid file
    std::uint64_t line = 0; // BadFormat: the first line that makes no frame, from 1
    std::string fault;      // BadFormat: what is wrong with that line
};

// Every line must make a frame; the first that cannot ends the check. A bad
// line is found here, before the ESC is erased, not halfway through writing it.
SVxFileCheck CheckVxText(std::span<const std::uint8_t> text);

} // namespace quarn
