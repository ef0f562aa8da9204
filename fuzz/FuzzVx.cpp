// The vx line splitter and its line rules, on any text. The lines read must be the
// file cut at each LF (a CR right before it dropped, a last line without LF
// kept as it is), each frame must hold exactly the line's digit pairs behind
// the mark and never be longer than its line, and the whole-file check must
// agree with the lines one by one.

#include "FuzzCheck.h"

#include "link/Protocol.h"
#include "update/VxFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace quarn;

namespace {

std::string_view KeptLine(std::string_view raw, bool endsAtLf)
{
    if (endsAtLf && !raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    return raw;
}

std::vector<std::string_view> ExpectedLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        lines.push_back(KeptLine(text.substr(start, end - start), true));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(KeptLine(text.substr(start), false));
    return lines;
}

int DigitValue(char c)
{
    static constexpr std::string_view DIGITS = "0123456789ABCDEF";
    const std::size_t at = DIGITS.find(c);
    return at == std::string_view::npos ? -1 : int(at);
}

// Checks one decoded line against the rules; true when it makes a frame.
bool CheckFrame(std::string_view line, CVxFrame& frame)
{
    const bool decoded = frame.Decode(line);
    bool valid = !line.empty() && line[0] == ':' && line.size() % 2 == 1 && line.size() <= VX_MAX_LINE_LENGTH;
    for (std::size_t i = 1; valid && i < line.size(); ++i)
        valid = DigitValue(line[i]) >= 0;
    FUZZ_CHECK(decoded == valid);
    if (!decoded) {
        FUZZ_CHECK(frame.Size() == 0);
        return false;
    }
    FUZZ_CHECK(frame.Size() == (line.size() + 1) / 2);
    FUZZ_CHECK(frame.Size() <= line.size());
    FUZZ_CHECK(frame.Data()[0] == FRAME_MARK);
    for (std::size_t i = 1; i < frame.Size(); ++i)
        FUZZ_CHECK(frame.Data()[i] == DigitValue(line[2 * i - 1]) * 16 + DigitValue(line[2 * i]));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CVxFrame frame; // 128 KB buffer: made once, reused for every input
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> expected = ExpectedLines(text);

    CVxLines reader({data, size});
    std::string_view line;
    std::size_t count = 0;
    bool allValid = true;
    std::int64_t total = 0;
    while (reader.Next(line)) {
        FUZZ_CHECK(count < expected.size());
        FUZZ_CHECK(line == expected[count]);
        ++count;
        if (CheckFrame(line, frame))
            total += frame.Size();
        else
            allValid = false;
    }
    FUZZ_CHECK(count == expected.size());
    FUZZ_CHECK(!reader.Next(line));

    const SVxFileCheck check = CheckVxText({data, size});
    FUZZ_CHECK(check.result == (allValid ? EVxFileCheck::Valid : EVxFileCheck::BadFormat));
    FUZZ_CHECK(check.total == (allValid ? total : 0));
    return 0;
}
