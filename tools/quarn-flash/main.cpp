// quarn-flash: the updater for scripts and benches. It drives the same
// session, monitor and update procedures as the window, through a console
// window port, against a real box on the USB bus or the emulated one.

#include "ChosenDevice.h"
#include "DeviceList.h"
#include "EmulatedRefusal.h"
#include "FileCheck.h"
#include "FlashExit.h"
#include "FlashOptions.h"
#include "FlashRun.h"
#include "JsonOutput.h"
#include "StopSignals.h"
#include "TerminalWidth.h"
#include "TextOutput.h"
#include "Utf8Console.h"

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"
#include "link/trace/ReplayUsb.h"
#include "link/trace/TracingUsb.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace quarn;

namespace {

// What the emulated box adds to a run: its faults, armed once the file is
// chosen, what its ESC's loader refused, and its operator's swap of the ESC
// after each of a bench.
struct SRunHooks {
    std::function<void()> onFileChosen;
    std::function<std::string()> explainFailure;
    std::function<void()> onEscDone;
    // Filled in by RunChosen alone, when the command line names a device and a box has been chosen
    // by it.
    std::function<std::string()> explainNoBox;
};

// Hands the hooks to the run before the action starts, since the action is over by the time it
// returns. Hooks left empty, as for a box on the USB bus, are passed on empty.
int Run(CUsbXpress& usb, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
        const SRunHooks& hooks)
{
    CFlashRun run(usb, clock, output, stop, options.repair);
    run.OnFileChosen(hooks.onFileChosen);
    run.ExplainFailure(hooks.explainFailure);
    run.OnEscDone(hooks.onEscDone);
    run.ExplainNoBox(hooks.explainNoBox);
    // Whole seconds on the command line, milliseconds in the run: 5 becomes 5000.
    const std::uint32_t waitMs = options.waitSeconds * 1000;
    switch (options.action) {
    case EFlashAction::Info:
        return run.Info(waitMs);
    case EFlashAction::Esc:
        return options.repeat ? run.Repeat(options.file, waitMs) : run.Update(TARGET_ESC, options.file, waitMs);
    case EFlashAction::Box:
        return run.Update(TARGET_BOX, options.file, waitMs);
    // None of these gets this far: main answers Help, Version and Check, and RunChosen answers
    // List. They are named instead of caught by a default so that the compiler can point out a new
    // action that has no case.
    case EFlashAction::Help:
    case EFlashAction::List:
    case EFlashAction::Version:
    case EFlashAction::Check:
        break;
    }
    return FLASH_USAGE;
}

// Puts the list on standard output and the reasons for refusals on standard error, so a script can
// read the list alone. An empty list has its own status; otherwise ListStatus judges the devices
// together.
int List(CUsbXpress& usb, CClock& clock)
{
    const std::vector<SListedDevice> devices = ListBoxDevices(usb, clock);
    for (const SListedDevice& device : devices)
        std::cout << DescribeDevice(device) << "\n";
    if (devices.empty()) {
        std::cout << "No device USB 10C4:EA61 found.\n";
        return FLASH_NO_BOX;
    }
    const int status = ListStatus(devices);
    if (status == FLASH_BOX_UNUSABLE) {
        for (const SListedDevice& device : devices) {
            if (device.answer == EDeviceAnswer::NotOpened)
                std::cerr << RefusalNotice({device.busPath, device.refusal}) << "\n";
        }
    }
    return status;
}

// Settles which device the run talks to. It returns FLASH_USAGE, with the candidates listed, when
// the choice is ambiguous, and otherwise runs on the device itself or on a CChosenDevice around
// it.
int RunChosen(CUsbXpress& device, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
              const SRunHooks& hooks)
{
    // Must come before the choice: several attached boxes are an error for a run but not for a
    // listing.
    if (options.action == EFlashAction::List)
        return List(device, clock);
    std::string choice;
    std::vector<SListedDevice> devices;
    if (!ChooseBox(device, clock, options.device, choice, devices)) {
        if (options.device.empty())
            std::cerr << "quarn-flash: several programming boxes are attached; choose one with --device PATH or "
                         "--device SERIAL:\n";
        else
            std::cerr << "quarn-flash: several programming boxes carry the serial number " << options.device
                      << "; choose one by its bus path with --device PATH:\n";
        for (const SListedDevice& listed : devices)
            std::cerr << "  " << DescribeDevice(listed) << "\n";
        return FLASH_USAGE;
    }
    // An empty choice means there is nothing to narrow down, so the run uses the device as it
    // came.
    if (choice.empty())
        return Run(device, clock, options, output, stop, hooks);
    CChosenDevice chosen(device, choice);
    // A copy, as the caller's hooks are const. The added one asks `device`, not `chosen`, and
    // keeps references to the parameters, which outlive the Run call below.
    SRunHooks chosenHooks = hooks;
    if (!options.device.empty())
        chosenHooks.explainNoBox = [&] { return DescribeNoMatch(device, clock, options.device); };
    return Run(chosen, clock, options, output, stop, chosenHooks);
}

// With --trace, every call to the device is recorded on its way.
int RunTraced(CUsbXpress& device, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
              const SRunHooks& hooks)
{
    if (options.traceFile.empty())
        return RunChosen(device, clock, options, output, stop, hooks);
    // Truncates, so an earlier trace at this path is lost. The stream is declared before the
    // CTracingUsb that writes to it, and so is destroyed after it.
    std::ofstream trace(Utf8Path(options.traceFile), std::ios::trunc);
    if (!trace) {
        std::cerr << "quarn-flash: cannot write the trace " << options.traceFile << "\n";
        return FLASH_USAGE;
    }
    // The recorder sits beneath the choice of a box, so the calls that ChooseBox or List makes are
    // in the trace as well as the run's own.
    CTracingUsb traced(device, clock, trace);
    return RunChosen(traced, clock, options, output, stop, hooks);
}

// The box and the swap counter live on this stack and the hooks hold references to them, so the
// hooks must not be kept beyond the RunTraced call.
int RunEmulated(CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop)
{
    CEmulatedBox box(clock, options.emulation.box);
    if (options.emulation.noBox)
        box.Unplug();
    auto injectFaults = [&] { ArmFaults(box, options.emulation.faults); };
    auto explainFailure = [&] { return ExplainEmulatedRefusal(box); };
    std::uint32_t swapsLeft = options.escSwaps;
    // Counts down to zero and then leaves the ESC in place: with escSwaps at 2, the first two
    // calls swap it and the third does nothing.
    auto swapEsc = [&] {
        if (swapsLeft == 0)
            return;
        --swapsLeft;
        box.SwapEsc(options.escSwapOffMs);
    };
    return RunTraced(box, clock, options, output, stop, {injectFaults, explainFailure, swapEsc, {}});
}

int RunReplay(CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop)
{
    std::ifstream in(Utf8Path(options.replayFile));
    std::vector<SUsbTraceEvent> events;
    // Stands as the message when the file cannot be opened, because ReadUsbTrace is then not
    // called and cannot set its own.
    std::string error = "cannot be read";
    if (!in || !ReadUsbTrace(in, events, error)) {
        std::cerr << "quarn-flash: the trace " << options.replayFile << ": " << error << "\n";
        return FLASH_USAGE;
    }
    CReplayUsb box(events, clock);
    const int status = RunTraced(box, clock, options, output, stop, {});
    // A divergence outranks the run's own status: even a run that returned FLASH_LOADED ends as
    // FLASH_REPLAY_DIFFERS, since it did not follow the trace.
    if (const auto divergence = box.Divergence()) {
        std::cerr << "quarn-flash: the replay of " << options.replayFile
                  << " ended: " << DescribeDivergence(*divergence, box.TraceWrites()) << "\n";
        return FLASH_REPLAY_DIFFERS;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const CUtf8Console console;
    std::string error;
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    // These point into the strings of `arguments`, which must therefore be neither resized nor
    // destroyed while the parser uses them.
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr); // argv's end, as getopt_long may look for it
    // The count comes from `arguments`, not `pointers`, which is one longer for its closing null.
    const std::optional<SFlashOptions> parsed = ParseFlashOptions(int(arguments.size()), pointers.data(), error);
    if (!parsed) {
        std::cerr << "quarn-flash: " << error << "\nquarn-flash --help lists the options.\n";
        return FLASH_USAGE;
    }
    const SFlashOptions& options = *parsed;
    if (options.action == EFlashAction::Help || options.action == EFlashAction::Version) {
        std::cout << (options.action == EFlashAction::Help ? FlashUsage() : FlashVersion());
        return FLASH_LOADED;
    }

    // Made before the signals are caught, as the handlers need it to exist. Its notice goes to
    // standard error, so it does not mix with the results or JSON on standard output.
    CStopRequest stop(STDERR_FILENO);
    CatchStopSignals(stop);
    std::unique_ptr<CFlashOutput> output;
    // The text output also learns whether standard output is a terminal: there it redraws one
    // progress bar, elsewhere it prints a line for each further ten per cent.
    if (options.json)
        output = std::make_unique<CJsonOutput>(std::cout);
    else
        output = std::make_unique<CTextOutput>(std::cout, std::cerr, isatty(STDOUT_FILENO) != 0, TerminalColumns);

    // The file alone: no box, no clock, no USB.
    if (options.action == EFlashAction::Check)
        return ReportFileCheck(options.file, *output);
    CVirtualClock virtualClock;
    CRealClock realClock;
    // The cast gives both branches a common type. Both clocks belong to main, so the reference
    // holds for the whole run.
    CClock& clock = options.virtualClock ? static_cast<CClock&>(virtualClock) : realClock;
    // Emulation is looked at first and so wins over a replay file; CLibUsbXpress is created only
    // when neither was asked for.
    if (options.emulated)
        return RunEmulated(clock, options, *output, stop);
    if (!options.replayFile.empty())
        return RunReplay(clock, options, *output, stop);
    CLibUsbXpress usb;
    return RunTraced(usb, clock, options, *output, stop, {});
}
