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
#include "QuietOutput.h"
#include "StopSignals.h"
#include "TerminalWidth.h"
#include "TextOutput.h"
#include "TraceFiles.h"
#include "Utf8Console.h"
#include "VerboseUsb.h"
#include "WatchedStream.h"

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"
#include "link/trace/ReplayUsb.h"
#include "link/trace/TracingUsb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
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
    std::function<std::string()> explainNoBox;
};

int Run(CUsbXpress& usb, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
        const SRunHooks& hooks)
{
    CFlashRun run(usb, clock, output, stop, options.repair);
    run.OnFileChosen(hooks.onFileChosen);
    run.ExplainFailure(hooks.explainFailure);
    run.OnEscDone(hooks.onEscDone);
    run.ExplainNoBox(hooks.explainNoBox);
    const std::uint32_t waitMs = options.waitSeconds * 1000;
    switch (options.action) {
    case EFlashAction::Info:
        return run.Info(waitMs);
    case EFlashAction::Esc:
        return options.repeat ? run.Repeat(options.file, waitMs) : run.Update(TARGET_ESC, options.file, waitMs);
    case EFlashAction::Box:
        return run.Update(TARGET_BOX, options.file, waitMs);
    case EFlashAction::Help:
    case EFlashAction::List:
    case EFlashAction::Version:
    case EFlashAction::Check:
        break;
    }
    return FLASH_USAGE;
}

int List(CUsbXpress& usb, CClock& clock, CFlashOutput& output)
{
    const std::vector<SListedDevice> devices = ListBoxDevices(usb, clock);
    for (const SListedDevice& device : devices)
        output.Device(device);
    const int status = devices.empty() ? FLASH_NO_BOX : ListStatus(devices);
    if (status == FLASH_BOX_UNUSABLE) {
        for (const SListedDevice& device : devices) {
            if (device.answer == EDeviceAnswer::NotOpened)
                std::cerr << RefusalNotice({device.busPath, device.refusal}) << "\n";
        }
    }
    output.Result(status, devices.empty() ? "No device USB 10C4:EA61 found." : "", std::nullopt);
    return status;
}

// A run that ended well, but whose output or trace is not whole, says so in
// its status; one that failed keeps its own.
int WithLoss(int status) { return status == FLASH_LOADED ? FLASH_OUTPUT_LOST : status; }

int RunChosen(CUsbXpress& device, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
              const SRunHooks& hooks)
{
    if (options.action == EFlashAction::List)
        return List(device, clock, output);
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
    if (choice.empty())
        return Run(device, clock, options, output, stop, hooks);
    CChosenDevice chosen(device, choice);
    SRunHooks chosenHooks = hooks;
    if (!options.device.empty())
        chosenHooks.explainNoBox = [&] { return DescribeNoMatch(device, clock, options.device); };
    return Run(chosen, clock, options, output, stop, chosenHooks);
}

// With -v, every step at the USB seam on standard error; with --trace,
// every call to the device recorded on its way.
int RunTraced(CUsbXpress& device, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
              const SRunHooks& hooks)
{
    std::optional<CVerboseUsb> verbose;
    if (options.verbosity > 0)
        verbose.emplace(device, std::cerr);
    CUsbXpress& told = verbose ? static_cast<CUsbXpress&>(*verbose) : device;
    if (options.traceFile.empty())
        return RunChosen(told, clock, options, output, stop, hooks);
    std::ofstream file;
    const std::string refusal = TracePathRefusal(options.traceFile);
    if (refusal.empty())
        file.open(Utf8Path(options.traceFile), std::ios::trunc | std::ios::binary);
    if (!refusal.empty() || !file) {
        std::cerr << "quarn-flash: cannot write the trace " << options.traceFile << ": "
                  << (refusal.empty() ? std::strerror(errno) : refusal) << "\n";
        return FLASH_USAGE;
    }
    CWatchedStream watched(*file.rdbuf());
    std::ostream trace(&watched);
    int status = 0;
    std::uint64_t lost = 0;
    {
        CTracingUsb traced(told, clock, trace);
        status = RunChosen(traced, clock, options, output, stop, hooks);
        traced.Finish();
        lost = traced.LostLines();
    }
    trace.flush();
    file.close();
    if (watched.Failure() != 0 || !file) {
        std::cerr << "quarn-flash: the trace " << options.traceFile
                  << " is incomplete: " << std::strerror(watched.Failure() != 0 ? watched.Failure() : EIO)
                  << "; it holds the calls up to that failure only.\n";
        return WithLoss(status);
    }
    if (lost > 0) {
        std::cerr << "quarn-flash: the trace " << options.traceFile << " is incomplete: " << lost
                  << " calls were not recorded, as the disk did not keep up; it cannot be replayed.\n";
        return WithLoss(status);
    }
    return status;
}

int RunEmulated(CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop)
{
    CEmulatedBox box(clock, options.emulation.box);
    if (options.emulation.noBox)
        box.Unplug();
    auto injectFaults = [&] { ArmFaults(box, options.emulation.faults); };
    auto explainFailure = [&] { return ExplainEmulatedRefusal(box); };
    std::uint32_t swapsLeft = options.escSwaps;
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
    std::string error;
    const std::optional<std::vector<SUsbTraceEvent>> events = ReadTraceFile(options.replayFile, error);
    if (!events) {
        std::cerr << "quarn-flash: the trace " << options.replayFile << ": " << error << "\n";
        return FLASH_USAGE;
    }
    CReplayUsb box(*events, clock);
    const int status = RunTraced(box, clock, options, output, stop, {});
    if (const auto divergence = box.Divergence()) {
        std::cerr << "quarn-flash: the replay of " << options.replayFile
                  << " ended: " << DescribeDivergence(*divergence, box.TraceWrites()) << "\n";
        return FLASH_REPLAY_DIFFERS;
    }
    return status;
}

// Everything after the command line: the output, the box, the run.
int RunOptions(const SFlashOptions& options)
{
    if (options.action == EFlashAction::Help || options.action == EFlashAction::Version) {
        std::cout << (options.action == EFlashAction::Help ? FlashUsage() : FlashVersion());
        return FLASH_LOADED;
    }

    CStopRequest stop(STDERR_FILENO);
    CatchStopSignals(stop);
    std::unique_ptr<CFlashOutput> shown;
    if (options.json)
        shown = std::make_unique<CJsonOutput>(std::cout);
    else
        shown = std::make_unique<CTextOutput>(std::cout, std::cerr, isatty(STDOUT_FILENO) != 0, TerminalColumns);
    CQuietOutput quiet(*shown);
    CFlashOutput& output = options.quiet ? quiet : *shown;

    // The file alone: no box, no clock, no USB.
    if (options.action == EFlashAction::Check)
        return ReportFileCheck(options.file, output);
    CVirtualClock virtualClock;
    CRealClock realClock;
    CClock& clock = options.virtualClock ? static_cast<CClock&>(virtualClock) : realClock;
    if (options.emulated)
        return RunEmulated(clock, options, output, stop);
    if (!options.replayFile.empty())
        return RunReplay(clock, options, output, stop);
    // -vv: libusb's own account too, unless the user set its level already.
    static char libusbDebug[] = "LIBUSB_DEBUG=4";
    if (options.verbosity > 1 && !std::getenv("LIBUSB_DEBUG"))
        putenv(libusbDebug);
    CLibUsbXpress usb;
    return RunTraced(usb, clock, options, output, stop, {});
}

} // namespace

int main(int argc, char** argv)
{
    const CUtf8Console console;
    std::string error;
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr); // argv's end, as getopt_long may look for it
    const std::optional<SFlashOptions> parsed = ParseFlashOptions(int(arguments.size()), pointers.data(), error);
    if (!parsed) {
        std::cerr << "quarn-flash: " << error << "\nquarn-flash --help lists the options.\n";
        return FLASH_USAGE;
    }
    // Standard output watched: a write that fails is told at the end, and
    // the run goes on. A reader that closed its pipe (`| head`) chose to
    // read no more; that is no loss to tell.
    CWatchedStream watched(*std::cout.rdbuf());
    std::streambuf* const shown = std::cout.rdbuf(&watched);
    int status = RunOptions(*parsed);
    std::cout.flush();
    std::cout.rdbuf(shown);
    if (watched.Failure() != 0 && watched.Failure() != EPIPE) {
        std::cerr << "quarn-flash: standard output could not be written: " << std::strerror(watched.Failure())
                  << "; the run went on to its end, and its output is incomplete.\n";
        status = WithLoss(status);
    }
    return status;
}
