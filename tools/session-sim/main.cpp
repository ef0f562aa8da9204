// session-sim: the whole core stack against the emulated box on the virtual
// clock, with a simulated user. Prints the session's events as JSON lines.

#include "SimOptions.h"
#include "WireTap.h"

#include "common/EmulatedOptions.h"
#include "common/JsonLine.h"
#include "emulator/EmulatedBox.h"
#include "emulator/ScriptedWindowPort.h"
#include "link/HexText.h"
#include "link/JsonText.h"
#include "monitor/SelectCheck.h"
#include "monitor/Session.h"

#include <cstdio>
#include <iostream>

using namespace quarn;

namespace {

// Flushed line by line, so a reader on a pipe gets each event as it happens and keeps those
// already printed if the run breaks off.
void PrintLine(const std::string& line) { std::cout << line << '\n' << std::flush; }

void PrintMessage(const std::string& caption, const std::string& text, EMessageIcon icon)
{
    PrintLine(JsonMessage(caption, text, icon));
}

// What the window would show in its version field, printed when it changes.
class CVersionDisplay {
public:
    // The shown text starts out empty, so clearing a field that never showed a version prints
    // nothing.
    void Show(const std::string& text)
    {
        if (text == m_strShown)
            return;
        m_strShown = text;
        PrintLine("{\"event\":\"version\",\"text\":" + JsonString(text) + "}");
    }

private:
    std::string m_strShown;
};

// A row without a caption of its own takes the program's name.
void PrintRefusal(CSession& session, ESelectReason reason)
{
    const SSelectRefusalRow& row = SelectRefusalRow(reason);
    PrintMessage(row.caption ? row.caption : "session-sim", SelectRefusalText(session, reason), row.icon);
}

// SELECT as the window presses it, with its refusal box.
bool PressSelect(CSession& session, CScriptedWindowPort& port)
{
    // An accepted SELECT only requests the update; the next worker cycle runs it. The return value
    // therefore says that SELECT was accepted, not that anything was loaded.
    const ESelectReason refused = session.Select([&] { port.ResetProgress(); });
    if (refused == ESelectReason::None)
        return true;
    PrintRefusal(session, refused);
    return false;
}

const char* OutcomeName(EUpdateResult result)
{
    // Has no default, so that the compiler can point out a result without a name; the empty text
    // after the switch is for a value outside the enum.
    switch (result) {
    case EUpdateResult::Cancelled:
        return "cancelled";
    case EUpdateResult::Refused:
        return "refused";
    case EUpdateResult::FailedUnchanged:
        return "failed-unchanged";
    case EUpdateResult::FailedMayHaveChanged:
        return "failed-may-have-changed";
    case EUpdateResult::Loaded:
        return "loaded";
    }
    return "";
}

// What the update came to, as the session returned it.
void PrintResult(const SUpdateOutcome& outcome)
{
    PrintLine(std::string("{\"event\":\"result\",\"outcome\":\"") + OutcomeName(outcome.result)
              + "\",\"text\":" + JsonString(outcome.text) + "}");
}

// Prints what the device holds afterwards: for a box update the written pages by number, otherwise
// the ESC's records in order.
void PrintFlashReport(CEmulatedBox& box, bool boxUpdate)
{
    if (boxUpdate) {
        const std::vector<std::uint8_t> flash = box.BoxFlash();
        std::string pages;
        // The flash is one flat image, so page 10 starts at byte 10 * FLASH_PAGE_SIZE; only the
        // pages written are printed, each as one hex text.
        for (const std::uint32_t page : box.WrittenPages()) {
            if (!pages.empty())
                pages += ',';
            pages += "\"" + std::to_string(page) + "\":\""
                + HexText(flash.data() + page * FLASH_PAGE_SIZE, FLASH_PAGE_SIZE) + "\"";
        }
        PrintLine("{\"event\":\"box-flash\",\"pages\":{" + pages + "}}");
        return;
    }
    // An ESC that was never erased gets no event at all, which keeps it apart from an erased one
    // without records, whose list is empty.
    if (!box.EscErased())
        return;
    std::string records;
    for (const std::vector<std::uint8_t>& record : box.EscFlash()) {
        if (!records.empty())
            records += ',';
        records += "\"" + HexText(record.data(), record.size()) + "\"";
    }
    PrintLine("{\"event\":\"esc-flash\",\"records\":[" + records + "]}");
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const std::optional<SSimOptions> parsed = ParseSimOptions(argc, argv, error);
    if (!parsed) {
        std::cerr << "session-sim: " << error << '\n' << SimUsage();
        return 2;
    }
    if (parsed->help) {
        std::cout << SimUsage();
        return 0;
    }
    const SSimOptions& options = *parsed;

    CVirtualClock clock;
    CEmulatedBox box(clock, options.emulation.box);
    if (options.emulation.noBox)
        box.Unplug();
    // The tap stands between the session and the box even without --transcript; the option only
    // decides whether a write is printed. The line comes out before the box receives the bytes.
    CWireTap tap(box, [&](const std::uint8_t* bytes, std::uint32_t count) {
        if (options.transcript)
            PrintLine("{\"event\":\"write\",\"bytes\":\"" + HexText(bytes, count) + "\"}");
    });
    CScriptedWindowPort port;
    CSession session(tap, clock, port);
    CVersionDisplay display;

    // Set after the session and the display exist, as it refers to both, and before the first
    // cycle, so that no event of the cycles goes unprinted.
    port.SetObserver([&](const SPortEvent& event) {
        switch (event.kind) {
        case EPortEvent::Post:
            PrintLine("{\"event\":\"post\",\"code\":" + std::to_string(event.code) + "}");
            // A refresh while the link is not identified clears the version instead of leaving the
            // last one standing.
            if (event.code == LINK_CODE_REFRESH)
                display.Show(session.LinkState() == LINK_IDENTIFIED ? session.VersionText() : std::string());
            else if (event.code == LINK_CODE_BOX_TOO_OLD)
                PrintRefusal(session, ESelectReason::BoxTooOld);
            break;
        case EPortEvent::Message:
            PrintMessage("session-sim", event.text, event.icon);
            break;
        case EPortEvent::Version:
            display.Show(event.text);
            break;
        case EPortEvent::Progress:
            PrintLine("{\"event\":\"progress\",\"pos\":" + std::to_string(event.code)
                      + ",\"text\":" + JsonString(event.text) + "}");
            break;
        case EPortEvent::ChooseFile:
            // Faults are armed when the file is asked for, so the identification before it runs
            // undisturbed. With several select steps, each file request arms them again.
            ArmFaults(box, options.emulation.faults);
            break;
        case EPortEvent::EnableControls:
        case EPortEvent::ServeEvents:
            break;
        }
    });

    const bool wantsUpdate = options.file.has_value() || options.cancel;
    // --cancel wins over --file: the dialog is answered with no file. With steps nothing is queued
    // here, since each select step queues its own answer.
    if (wantsUpdate && options.steps.empty())
        port.QueueFileAnswer(options.cancel ? std::nullopt : options.file);
    session.SelectTarget(options.target);
    port.m_bRepair = options.repair;

    std::uint8_t shownState = LINK_NONE;
    // Prints the link state only when it changes; it starts from LINK_NONE, so a run that never
    // finds a box prints no link event.
    auto reportState = [&] {
        const std::uint8_t state = session.LinkState();
        if (state != shownState) {
            shownState = state;
            PrintLine("{\"event\":\"link\",\"state\":" + std::to_string(state) + "}");
        }
    };

    bool selected = false;
    bool updated = false;
    // One worker cycle; after one that ran an update, what it came to.
    auto cycle = [&] {
        // Has to be read before the cycle, because that cycle is the one that runs a requested
        // update. LastOutcome is printed only after such a cycle, when it belongs to this update.
        const bool updating = session.IsUpdateRequested();
        session.WorkerCycle();
        reportState();
        if (updating) {
            updated = true;
            PrintResult(session.LastOutcome());
        }
        return updating;
    };
    const bool selectsItself = wantsUpdate && options.steps.empty();
    // With 20 cycles and 1 after-cycle, a box identified in cycle 5 has SELECT pressed at once,
    // cycle 6 runs the update, one more cycle follows and the rest are dropped. If identification
    // comes only in cycle 20, SELECT is still pressed but no cycle is left to run the update.
    for (std::uint32_t count = 0; count < options.cycles; ++count) {
        if (cycle()) {
            // What the monitor makes of the device after the update.
            for (std::uint32_t after = 0; after < options.afterCycles; ++after)
                cycle();
            break;
        }
        if (selectsItself && !selected && session.LinkState() == LINK_IDENTIFIED) {
            // Marked before the press, so SELECT is pressed at most once; a refusal ends the loop.
            selected = true;
            if (!PressSelect(session, port))
                break;
        }
    }
    for (const SSimStep& step : options.steps) {
        switch (step.kind) {
        case SSimStep::EKind::Target:
            session.SelectTarget(std::uint8_t(step.value));
            break;
        case SSimStep::EKind::Repair:
            // The tick box changes first and the session is told second, so it finds the new state
            // if it asks the port.
            port.m_bRepair = step.value != 0;
            session.RepairToggled();
            break;
        case SSimStep::EKind::Select:
            // Each SELECT needs an answer of its own; ParseSimOptions has made sure that a file
            // was given.
            port.QueueFileAnswer(options.file);
            PressSelect(session, port);
            break;
        case SSimStep::EKind::Cycle:
            // Updates run here print their result through cycle(), but --after-cycles does not
            // apply: further cycles have to be steps.
            for (std::uint32_t count = 0; count < step.value; ++count)
                cycle();
            break;
        }
    }
    // Needs a finished update cycle, whatever its outcome, so a failed update also shows what it
    // left in the flash.
    if (updated && options.file && !options.cancel)
        PrintFlashReport(box, session.Target() == TARGET_BOX);
    // Zero says only that the simulation ran to its end; a refused or failed update has to be read
    // from the events.
    return 0;
}
