// A whole ESC update from an upd file, as the worker runs it after SELECT,
// against the emulated box on the virtual clock, with the fuzz input as the
// file. The user sees "Successfully Loaded File" exactly when the file is a
// whole number of records, not text, and the ESC then holds those records in order;
// any other file is refused before the ESC is touched.

#include "FuzzCheck.h"
#include "MemoryFile.h"

#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "monitor/SelectCheck.h"
#include "monitor/Session.h"
#include "update/EscProgress.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace quarn;

namespace {

constexpr char TEXT_INVALID_FILE[] = "Invalid update file!";
constexpr int MAX_IDENTIFY_CYCLES = 10;

std::vector<std::vector<std::uint8_t>> Records(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t at = 0; at + UPD_RECORD_SIZE <= size; at += UPD_RECORD_SIZE)
        records.emplace_back(data + at, data + at + UPD_RECORD_SIZE);
    return records;
}

// The bar shows percentages that never go back and never pass 100, then at
// most the closing text.
void CheckProgress(const CScriptedWindowPort& port, bool loaded)
{
    int last = -1;
    for (const SPortEvent& event : port.EventsOf(EPortEvent::Progress)) {
        FUZZ_CHECK(event.code >= 0 && event.code <= 100);
        // A move of the bar is recorded with the text it had before.
        if (event.text.empty() || event.text == TEXT_LOADED)
            continue;
        FUZZ_CHECK(event.text.back() == '%');
        const int percent = std::stoi(event.text);
        FUZZ_CHECK(percent >= last && percent <= 100);
        last = percent;
    }
    FUZZ_CHECK((port.ProgressText() == TEXT_LOADED) == loaded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static quarn::fuzz::CMemoryFile file;
    file.Replace(data, size);

    CVirtualClock clock;
    CEmulatedBox box(clock, RecordEscConfig());
    CScriptedWindowPort port;
    CSession session(box, clock, port);

    session.SelectTarget(TARGET_ESC);
    for (int cycle = 0; cycle < MAX_IDENTIFY_CYCLES && session.LinkState() != LINK_IDENTIFIED; ++cycle)
        session.WorkerCycle();
    FUZZ_CHECK(session.LinkState() == LINK_IDENTIFIED);
    FUZZ_CHECK(session.EscProtocol() == 1);

    // SELECT with the file chosen.
    port.ClearEvents();
    port.QueueFileAnswer(file.Path());
    FUZZ_CHECK(session.Select([&] { port.ResetProgress(); }) == ESelectReason::None);
    session.WorkerCycle();
    FUZZ_CHECK(!session.IsUpdateRequested());

    const std::vector<SPortEvent> events = port.Events();
    FUZZ_CHECK(!events.empty() && events.back().kind == EPortEvent::EnableControls);
    FUZZ_CHECK(port.EventsOf(EPortEvent::EnableControls).size() == 1);
    FUZZ_CHECK(port.EventsOf(EPortEvent::ChooseFile).size() == 1);
    FUZZ_CHECK(port.VersionText().empty());

    const std::vector<SPortEvent> messages = port.EventsOf(EPortEvent::Message);
    // Text of ':', hexadecimal digits, blanks and line ends, after a UTF-8
    // byte order mark or not, is a vx or HEX file, never records, whatever
    // its size.
    const std::size_t mark = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    bool text = true;
    for (std::size_t i = mark; i < size && text; ++i)
        text = data[i] == ':' || data[i] == '\r' || data[i] == '\n' || data[i] == ' ' || data[i] == '\t'
            || std::isxdigit(data[i]) != 0;
    const bool wholeRecords = size > 0 && size % UPD_RECORD_SIZE == 0 && !text;
    if (wholeRecords) {
        FUZZ_CHECK(messages.empty());
        FUZZ_CHECK(box.EscErased());
        FUZZ_CHECK(box.EscFlash() == Records(data, size));
    } else {
        FUZZ_CHECK(messages.size() == 1);
        FUZZ_CHECK(messages[0].text == TEXT_INVALID_FILE && messages[0].icon == EMessageIcon::Error);
        FUZZ_CHECK(!box.EscErased() && box.EscFlash().empty());
    }
    CheckProgress(port, wholeRecords);
    return 0;
}
