/*
 * Judges an update file by its kind and words the reason for a refusal; an empty result means
 * accepted. DiagnoseUpdateFile answers for a file that could not be read, then hands the bytes to
 * the check of their kind. Both ESC checks ask IsBoxImage before anything else. A HEX text is
 * loaded into the caller's image, and only if that fails are shorter prefixes loaded into scratch
 * images to find the refused line, which ExplainHexLine then describes.
 */
#include "update/FileDiagnosis.h"

#include "link/Protocol.h"
#include "update/BoxImageText.h"
#include "update/BoxUpdate.h"
#include "update/UpdUpdate.h"
#include "update/VxFile.h"
#include "update/VxUpdate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace quarn {

namespace {

// The end record, as the box's tools write it.
constexpr std::string_view HEX_END_RECORD = ":00000001FF\r\n";
constexpr char BOX_IMAGE_FOR_THE_ESC[] = "this is the programming box's firmware (Intel HEX), not an ESC's";

// Lower case counts as a fault here, while the recognition in IsBoxImage takes either case.
bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// `digits` is a minimum width, padded with zeros: Hex(4, 2) gives "0x04", and a larger value is
// not cut.
std::string Hex(std::uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The first character of `digits` that is no upper-case hex digit, told with
// its column in the line, where `digits` start in `firstColumn`; empty when
// there is none.
std::string BadDigit(std::string_view digits, std::size_t firstColumn)
{
    for (std::size_t i = 0; i < digits.size(); ++i)
        if (!IsUpperHexDigit(digits[i]))
            return BadDigitFault(digits[i], firstColumn + i);
    return {};
}

// The lines of a text, each with its LF.
std::vector<std::string_view> SplitLines(std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without LF gives npos, and the minimum then picks the last character, so
        // that line runs to the end of the text.
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    return lines;
}

// std::stoul throws on a pair that does not start with a number, so the digits and the length must
// have been checked before this is called.
std::uint8_t PairValue(std::string_view line, std::size_t at)
{
    return std::uint8_t(std::stoul(std::string(line.substr(at, 2)), nullptr, 16));
}

// A record line of the HEX file that the box's loader refused.
std::string ExplainHexLine(std::string_view line)
{
    // The order of the checks matters: digits and length come before any pair is parsed, and the
    // byte count before the address range and checksum that rely on it.
    if (line.empty() || line[0] != ':')
        return "the line does not start with ':'";
    const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
    // A lone LF is stripped as well, so a missing CR is reported at the end as a line-end fault
    // and not here as a bad digit.
    const std::string_view record = line.substr(1, line.size() - 1 - (crlf ? 2 : (line.back() == '\n' ? 1 : 0)));
    // The ':' stands in column 1, so the record's digits start in column 2.
    if (std::string bad = BadDigit(record, 2); !bad.empty())
        return bad;
    // Ten digits are the five frame bytes of a record without data.
    if (record.size() < 10 || record.size() % 2 != 0)
        return "the record is cut short";
    const std::uint8_t count = PairValue(record, 0);
    const std::uint32_t address = std::uint32_t(PairValue(record, 2)) << 8 | PairValue(record, 4);
    const std::uint8_t type = PairValue(record, 6);
    // substr(2) drops the "0x", so type 4 is told as "04", the way it stands in the file.
    if (type != 0x00 && type != 0x01)
        return "record type " + Hex(type, 2).substr(2)
            + ": the box's loader takes only data (00) and end-of-file (01) records";
    // A count of 16 needs 10 + 32 = 42 digits.
    if (record.size() != 10 + 2 * std::size_t(count))
        return "the byte count says " + std::to_string(count) + " bytes, the record holds "
            + std::to_string((record.size() - 10) / 2);
    // The last byte's address is tested too, which catches a record that starts inside the area
    // and runs past its end. A record without data has no last byte and is not tested.
    if (count > 0 && (address < FIRST_APP_ADDRESS || address + count - 1 > FLASH_IMAGE_SIZE - 1))
        return "data at " + Hex(address, 4) + " to " + Hex(address + count - 1, 4) + ", outside the application's area "
            + Hex(FIRST_APP_ADDRESS, 4) + " to " + Hex(FLASH_IMAGE_SIZE - 1, 4);
    // The sum runs modulo 256 over every byte but the checksum, which must bring it to 0: in
    // :00000001FF the bytes add up to 0x01, and 0x01 + 0xFF wraps to 0.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 2 < record.size(); i += 2)
        sum = std::uint8_t(sum + PairValue(record, i));
    const std::uint8_t checksum = PairValue(record, record.size() - 2);
    if (std::uint8_t(sum + checksum) != 0)
        return "the checksum is " + Hex(checksum, 2) + ", the record needs " + Hex(std::uint8_t(-sum), 2);
    if (!crlf)
        return "the line does not end in CR LF";
    // Reached when the record is sound by itself, so the refusal must come from something these
    // checks do not cover.
    return "the box's loader does not read this record";
}

// Each probe loads into an image of its own, so the search leaves the caller's image alone.
bool LoadsAsHex(std::span<const std::uint8_t> text)
{
    const auto image = std::make_unique<CHexImage>();
    image->Clear();
    return image->LoadHexText(text);
}

// The first `count` lines, closed with an end record, load.
bool PrefixLoads(std::span<const std::uint8_t> bytes, const std::vector<std::string_view>& lines, std::size_t count)
{
    // The lines are views into one text, so the distance from the first line's start to the last
    // one's end is the prefix length. With a count of 0 there may be no line to look at.
    const std::size_t length = count == 0 ? 0 : std::size_t(lines[count - 1].end() - lines[0].begin());
    std::vector<std::uint8_t> text(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
    text.insert(text.end(), HEX_END_RECORD.begin(), HEX_END_RECORD.end());
    return LoadsAsHex(text);
}

} // namespace

std::optional<SFileProblem> DiagnoseVxFile(std::span<const std::uint8_t> bytes)
{
    // A box firmware image may be valid vx text, but it is never the ESC's:
    // the ESC's loader would take its first line and leave the ESC erased.
    if (IsBoxImage(bytes))
        return SFileProblem{0, BOX_IMAGE_FOR_THE_ESC, TEXT_VX_FORMAT_ERROR, EMessageIcon::None};
    const SVxFileCheck check = CheckVxText(bytes);
    if (check.result == EVxFileCheck::BadFormat)
        return SFileProblem{check.line, check.fault, TEXT_VX_FORMAT_ERROR, EMessageIcon::None};
    // Nothing to load, yet the update would erase the ESC and call that a success.
    if (check.total == 0)
        return SFileProblem{0, "the file is empty", TEXT_VX_FORMAT_ERROR, EMessageIcon::None};
    return std::nullopt;
}

std::optional<SFileProblem> DiagnoseUpdFile(std::span<const std::uint8_t> bytes)
{
    // Binary records have no lines, so each refusal is about the file as a whole.
    const auto problem = [](std::string text) {
        return SFileProblem{0, std::move(text), TEXT_UPD_INVALID_FILE, EMessageIcon::Error};
    };
    // Asked first so that the reason names the box's firmware; the text check below could only say
    // that it is a vx or HEX file.
    if (IsBoxImage(bytes))
        return problem(BOX_IMAGE_FOR_THE_ESC);
    // Zero is a whole number of records, so the size check below would let an empty file pass.
    if (bytes.empty())
        return problem("the file is empty");
    if (bytes.size() % UPD_RECORD_SIZE != 0)
        return problem(std::to_string(bytes.size()) + " bytes are not a whole number of "
                       + std::to_string(UPD_RECORD_SIZE) + "-byte records");
    // Records of firmware bytes are never all digits, marks and blanks.
    const std::span<const std::uint8_t> digits = WithoutByteOrderMark(bytes);
    // The byte order mark is left out because its bytes are no digits: with it, a text file would
    // pass for binary records.
    const bool text = std::all_of(digits.begin(), digits.end(), [](std::uint8_t byte) {
        return byte == ':' || byte == '\r' || byte == '\n' || byte == ' ' || byte == '\t' || std::isxdigit(byte) != 0;
    });
    if (text)
        return problem("the file is text of ':' and hex digits (a vx or HEX file), not binary records");
    return std::nullopt;
}

std::optional<SFileProblem> DiagnoseHexFile(std::span<const std::uint8_t> bytes, CHexImage& image)
{
    const auto problem = [](std::uint64_t line, std::string text, const char* message) {
        return SFileProblem{line, std::move(text), message, EMessageIcon::None};
    };
    image.Clear();
    if (image.LoadHexText(bytes)) {
        switch (image.CheckDevice()) {
        case EDeviceCheck::Accepted:
            break;
        case EDeviceCheck::LastPageNotAccepted:
            return problem(0,
                           "the image ends in page " + std::to_string(image.LastUsedPage())
                               + ", where the box's firmware never ends",
                           TEXT_HEX_PAGE_NOT_SUPPORTED);
        case EDeviceCheck::DeviceCodeNotRecognised:
            return problem(0, "the image does not carry the box's device code: it is not the box's firmware",
                           TEXT_HEX_DEVICE_CODE);
        }
        // Pages above the signature page are never programmed, yet the
        // signature would mark the image valid: it would start cut short.
        if (image.LastUsedPage() > BOOTLOADER_SIGNATURE_PAGE)
            return problem(0,
                           "the image has data on page " + std::to_string(image.LastUsedPage()) + ", beyond page "
                               + std::to_string(BOOTLOADER_SIGNATURE_PAGE)
                               + " where the box's bootloader keeps its validation signature",
                           TEXT_HEX_PAGE_NOT_SUPPORTED);
        // The image stays loaded: the box update programs from it after this verdict.
        return std::nullopt;
    }
    // The loader reads record by record: the first line whose prefix, closed
    // with an end record, no longer loads is the one it refused.
    const std::vector<std::string_view> lines = SplitLines(bytes);
    std::size_t good = 0; // the first `good` lines load
    std::size_t bad = lines.size() + 1;
    while (bad - good > 1) {
        const std::size_t middle = good + (bad - good) / 2;
        if (middle <= lines.size() && PrefixLoads(bytes, lines, middle))
            good = middle;
        else
            bad = middle;
    }
    // Every line loads once an end record is added, so that record is what the file lacks. An
    // empty file ends here too, and lines[good] below stays in range.
    if (good == lines.size())
        return problem(0, "the file has no end-of-file record (:00000001FF)", TEXT_HEX_LOAD_FAILED);
    return problem(good + 1, ExplainHexLine(lines[good]), TEXT_HEX_LOAD_FAILED);
}

// For callers that want only the verdict; the loaded image is dropped.
std::optional<SFileProblem> DiagnoseHexFile(std::span<const std::uint8_t> bytes)
{
    const auto image = std::make_unique<CHexImage>();
    return DiagnoseHexFile(bytes, *image);
}

std::optional<SFileProblem> DiagnoseUpdateFile(EUpdateKind kind, const SFileInMemory& file, CHexImage* image)
{
    if (file.result != EFileRead::Read) {
        // For vx and upd, a file that is too large gets the message for bad contents, and a failed
        // read gets the message for reading. HEX has one message for both.
        const bool tooLarge = file.result == EFileRead::TooLarge;
        switch (kind) {
        case EUpdateKind::Vx:
            return SFileProblem{0, DescribeFileRead(file), tooLarge ? TEXT_VX_FORMAT_ERROR : TEXT_VX_READ_ERROR,
                                tooLarge ? EMessageIcon::None : EMessageIcon::Error};
        case EUpdateKind::Upd:
            return SFileProblem{0, DescribeFileRead(file), tooLarge ? TEXT_UPD_INVALID_FILE : TEXT_UPD_READ_FAILED,
                                EMessageIcon::Error};
        case EUpdateKind::Box:
            return SFileProblem{0, DescribeFileRead(file), TEXT_HEX_LOAD_FAILED, EMessageIcon::None};
        }
    }
    switch (kind) {
    case EUpdateKind::Vx:
        return DiagnoseVxFile(file.bytes);
    case EUpdateKind::Upd:
        return DiagnoseUpdFile(file.bytes);
    case EUpdateKind::Box:
        return image ? DiagnoseHexFile(file.bytes, *image) : DiagnoseHexFile(file.bytes);
    }
    return std::nullopt;
}

std::string DescribeFileRead(const SFileInMemory& file)
{
    if (file.result == EFileRead::TooLarge)
        return "larger than " + std::to_string(MAX_UPDATE_FILE_SIZE / (1024 * 1024)) + " MB, far more than any update";
    // A system error of 0 means that no call failed, which leaves the kind of file as the reason.
    if (file.systemError != 0)
        return std::strerror(file.systemError);
    return "not a regular file";
}

} // namespace quarn
