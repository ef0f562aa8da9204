/*
 * Turns a trace event into one line of JSON and such a line back into an event. FormatTraceLine
 * picks the fields by operation and lets CLineWriter string them together. ParseTraceLine has
 * CLineReader collect the line's fields as text in a map, finds the operation by name, and then
 * demands the fields that this operation needs. The two switches and OP_NAMES must change
 * together, because a key written under one name and looked up under another makes the line
 * unreadable.
 */
#include "link/trace/UsbTraceEvent.h"

#include "link/JsonText.h"

#include <array>
#include <map>
#include <string>

namespace quarn {

namespace {

// Indexed by EUsbOp's value when writing and searched for that index when reading, so the order
// must be that of the enum. A new operation needs its name at the same place and a larger array
// size.
constexpr std::array<const char*, 10> OP_NAMES
    = {"GetNumDevices", "GetProductString", "Open", "Close",   "SetTimeouts",
       "Write",         "CheckRxQueue",     "Read", "BusPath", "SerialNumber"};

// Builds the object from left to right in one string, so fields appear in the order of the calls.
// Values are escaped by JsonString but keys are not, so a key must be plain text that needs no
// escaping.
class CLineWriter {
public:
    void Number(const char* key, std::int64_t value) { Key(key) += std::to_string(value); }
    void Text(const char* key, const std::string& value) { Key(key) += JsonString(value); }
    std::string Done() { return m_text + '}'; }

private:
    std::string& Key(const char* key)
    {
        // The text starts as the opening brace alone, so a length above 1 means a field is already
        // there and a comma is due: {"us":5 becomes {"us":5,"status": and the caller appends the
        // value.
        m_text += m_text.size() > 1 ? ",\"" : "\"";
        m_text += key;
        return m_text += "\":";
    }
    std::string m_text = "{";
};

// An object whose numbers and strings are what CLineWriter writes. A field
// of any other JSON kind (true, false, null, a fraction, an array, an
// object) is passed over: a later program may add such fields, and a reader
// takes only the fields it knows of.
class CLineReader {
public:
    // Holds a reference, so the line must outlive the reader. The position only moves forward,
    // which makes a reader good for one Parse.
    explicit CLineReader(const std::string& line)
        : m_line(line)
    {
    }

    // Fills `fields` as it goes, so after a false return the map may hold the fields read up to
    // the error. Strings and integers are both stored as text; when a key comes twice, the later
    // kept value replaces the earlier.
    bool Parse(std::map<std::string, std::string>& fields)
    {
        SkipSpace();
        if (!Take('{'))
            return false;
        SkipSpace();
        if (Take('}'))
            return AtEnd();
        do {
            std::string key;
            std::string value;
            SkipSpace();
            if (!String(key))
                return false;
            SkipSpace();
            if (!Take(':'))
                return false;
            SkipSpace();
            bool kept = true;
            if (!(Peek() == '"' ? String(value) : NumberOrOther(value, kept)))
                return false;
            if (kept)
                fields[key] = value;
            SkipSpace();
        } while (Take(','));
        // Anything but blanks after the closing brace refuses the line, so two objects run
        // together do not pass as one.
        return Take('}') && AtEnd();
    }

private:
    // The zero character stands for the end of the line, so the scanning loops stop there and Take
    // fails without bounds checks of their own.
    char Peek() const { return m_nAt < m_line.size() ? m_line[m_nAt] : '\0'; }
    bool Take(char c) { return Peek() == c && (++m_nAt, true); }
    void SkipSpace()
    {
        // The carriage return counts as space, so a line from a file with CRLF endings parses; a
        // line feed does not, and the caller must strip it.
        while (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')
            ++m_nAt;
    }
    bool AtEnd()
    {
        SkipSpace();
        return m_nAt == m_line.size();
    }
    bool Number(std::string& value)
    {
        const std::size_t start = m_nAt;
        Take('-');
        while (Peek() >= '0' && Peek() <= '9')
            ++m_nAt;
        value = m_line.substr(start, m_nAt - start);
        // Refuses a lone minus sign as well as no digits at all.
        return !value.empty() && value != "-";
    }
    // An integer is kept; any other value is checked for its form and passed over.
    bool NumberOrOther(std::string& value, bool& kept, int depth = 0)
    {
        const char first = Peek();
        if (first == '-' || (first >= '0' && first <= '9')) {
            if (!Number(value))
                return false;
            // The character after the digits decides: 12 is kept, while for 12.5 Number has taken
            // 12 and Fraction steps over the rest. A number such as 1.0 or 2e3 is dropped too, so
            // a required field written that way counts as missing.
            kept = Peek() != '.' && Peek() != 'e' && Peek() != 'E';
            return kept || Fraction();
        }
        kept = false;
        return Other(depth);
    }
    bool Fraction()
    {
        if (Take('.') && !Digits())
            return false;
        if (Take('e') || Take('E')) {
            // At most one sign is taken: the minus is tried only when there was no plus.
            if (!Take('+'))
                Take('-');
            return Digits();
        }
        return true;
    }
    bool Digits()
    {
        const std::size_t start = m_nAt;
        while (Peek() >= '0' && Peek() <= '9')
            ++m_nAt;
        return m_nAt > start;
    }
    bool Literal(const char* word)
    {
        const std::size_t length = std::char_traits<char>::length(word);
        // The position moves only on a full match, so the words can be tried one after another
        // from the same place.
        if (m_line.compare(m_nAt, length, word) != 0)
            return false;
        m_nAt += length;
        return true;
    }
    // true, false, null, an array or an object, nested to any depth.
    bool Other(int depth = 0)
    {
        // A field's own value is at depth 0 and each array or object adds one through
        // NumberOrOther. Depth 33 refuses the whole line, which bounds the recursion.
        if (depth > 32)
            return false;
        if (Literal("true") || Literal("false") || Literal("null"))
            return true;
        // The closing character also tells the kind: with a brace, each element below must start
        // with a key and a colon.
        const char close = Take('[') ? ']' : Take('{') ? '}' : '\0';
        if (close == '\0')
            return false;
        SkipSpace();
        if (Take(close))
            return true;
        do {
            SkipSpace();
            std::string ignored;
            if (close == '}') {
                if (!String(ignored))
                    return false;
                SkipSpace();
                if (!Take(':'))
                    return false;
                SkipSpace();
            }
            // Required by NumberOrOther but not looked at: whatever is nested is dropped, integers
            // included.
            bool kept = false;
            if (!(Peek() == '"' ? String(ignored) : NumberOrOther(ignored, kept, depth + 1)))
                return false;
            SkipSpace();
        } while (Take(','));
        return Take(close);
    }
    bool String(std::string& value) { return ReadJsonString(m_line, m_nAt, value); }

    const std::string& m_line;
    std::size_t m_nAt = 0;
};

bool NumberField(const std::map<std::string, std::string>& fields, const char* key, std::int64_t& value)
{
    const auto found = fields.find(key);
    if (found == fields.end())
        return false;
    // std::stoll throws when the text does not start with a number or does not fit 64 bits; both
    // count as a missing field.
    try {
        value = std::stoll(found->second);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

template <typename T> bool UnsignedField(const std::map<std::string, std::string>& fields, const char* key, T& value)
{
    std::int64_t number = 0;
    // Negative numbers are refused before the cast, which would turn -1 into a huge value. `value`
    // is left alone on failure.
    if (!NumberField(fields, key, number) || number < 0)
        return false;
    value = T(number);
    return true;
}

} // namespace

// Writes the time and the operation first, then the fields of that operation alone; a member it
// does not use, such as readMs for a Write, is not written. An index of NO_DEVICE comes out as
// 4294967295, which ParseTraceLine reads back unchanged.
std::string FormatTraceLine(const SUsbTraceEvent& event)
{
    CLineWriter line;
    line.Number("us", std::int64_t(event.micros));
    line.Text("op", OP_NAMES[std::size_t(event.op)]);
    switch (event.op) {
    case EUsbOp::GetNumDevices:
        line.Number("status", event.status);
        line.Number("count", event.count);
        break;
    case EUsbOp::GetProductString:
        line.Number("index", event.index);
        line.Number("kind", event.kind);
        line.Number("status", event.status);
        line.Text("text", event.text);
        break;
    case EUsbOp::Open:
        line.Number("index", event.index);
        line.Number("status", event.status);
        line.Number("handle", event.handle);
        break;
    case EUsbOp::Close:
        line.Number("handle", event.handle);
        line.Number("index", event.index);
        line.Number("status", event.status);
        break;
    case EUsbOp::SetTimeouts:
        line.Number("read_ms", event.readMs);
        line.Number("write_ms", event.writeMs);
        line.Number("status", event.status);
        break;
    case EUsbOp::Write:
    case EUsbOp::Read:
        line.Number("handle", event.handle);
        line.Number("index", event.index);
        line.Number("count", event.count);
        line.Number("status", event.status);
        // The same member goes under a key that depends on the direction, and ParseTraceLine
        // chooses the key by the same test.
        line.Number(event.op == EUsbOp::Write ? "written" : "read", event.done);
        line.Text("bytes", HexText(event.bytes.data(), event.bytes.size()));
        break;
    case EUsbOp::CheckRxQueue:
        line.Number("handle", event.handle);
        line.Number("index", event.index);
        line.Number("status", event.status);
        line.Number("queued", event.done);
        break;
    case EUsbOp::BusPath:
    case EUsbOp::SerialNumber:
        line.Number("index", event.index);
        line.Number("status", event.status);
        line.Text("text", event.text);
        break;
    }
    return line.Done();
}

// Fields beyond those an operation needs are ignored, but a missing or unusable one gives nothing
// rather than an event with defaults in it.
std::optional<SUsbTraceEvent> ParseTraceLine(const std::string& line)
{
    std::map<std::string, std::string> fields;
    if (!CLineReader(line).Parse(fields))
        return std::nullopt;
    SUsbTraceEvent event;
    const auto op = fields.find("op");
    if (op == fields.end())
        return std::nullopt;
    std::size_t opIndex = 0;
    while (opIndex < OP_NAMES.size() && op->second != OP_NAMES[opIndex])
        ++opIndex;
    if (opIndex == OP_NAMES.size())
        return std::nullopt;
    // The search stopped inside OP_NAMES, so the index is a valid enum value.
    event.op = EUsbOp(opIndex);
    std::int64_t status = 0;
    // Needed for every operation. The status may be negative, the time may not.
    if (!UnsignedField(fields, "us", event.micros) || !NumberField(fields, "status", status))
        return std::nullopt;
    event.status = UsbStatus(status);
    bool whole = true;
    switch (event.op) {
    case EUsbOp::GetNumDevices:
        whole = UnsignedField(fields, "count", event.count);
        break;
    case EUsbOp::GetProductString:
        // The presence of the text is tested with count, because operator[] would add an empty
        // entry and hide that it was missing. A text that is present but empty is accepted.
        whole = UnsignedField(fields, "index", event.index) && UnsignedField(fields, "kind", event.kind)
            && fields.count("text") == 1;
        if (whole)
            event.text = fields["text"];
        break;
    case EUsbOp::BusPath:
    case EUsbOp::SerialNumber:
        whole = UnsignedField(fields, "index", event.index) && fields.count("text") == 1;
        if (whole)
            event.text = fields["text"];
        break;
    case EUsbOp::Open: {
        std::int64_t handle = 0;
        // Read as a signed number, so a negative handle is not refused here.
        whole = UnsignedField(fields, "index", event.index) && NumberField(fields, "handle", handle);
        event.handle = UsbHandle(handle);
        break;
    }
    case EUsbOp::SetTimeouts:
        whole = UnsignedField(fields, "read_ms", event.readMs) && UnsignedField(fields, "write_ms", event.writeMs);
        break;
    case EUsbOp::Close:
    case EUsbOp::Write:
    case EUsbOp::Read:
    case EUsbOp::CheckRxQueue: {
        std::int64_t handle = 0;
        whole = NumberField(fields, "handle", handle) && UnsignedField(fields, "index", event.index);
        event.handle = UsbHandle(handle);
        if (event.op == EUsbOp::CheckRxQueue)
            whole = whole && UnsignedField(fields, "queued", event.done);
        if (event.op == EUsbOp::Write || event.op == EUsbOp::Read) {
            const char* done = event.op == EUsbOp::Write ? "written" : "read";
            // Tested before the lookup for the same reason as the text. A missing field and hex
            // that yields no bytes both leave this without a value, and the line is then refused.
            const auto bytes = fields.count("bytes") ? HexBytes(fields["bytes"]) : std::nullopt;
            // The number of bytes is not compared with count or done; for a Write that went out in
            // part it is larger than done.
            whole = whole && UnsignedField(fields, "count", event.count) && UnsignedField(fields, done, event.done)
                && bytes.has_value();
            if (bytes)
                event.bytes = *bytes;
        }
        break;
    }
    }
    if (!whole)
        return std::nullopt;
    return event;
}

} // namespace quarn
