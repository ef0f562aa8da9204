// quarn-flash: the updater for scripts and benches. It drives the same
// session, monitor and update procedures as the window, through a console
// window port, against a real box on the USB bus or the emulated one.

#include "EmulatedRefusal.h"
#include "FlashExit.h"
#include "FlashOptions.h"
#include "FlashRun.h"
#include "JsonOutput.h"
#include "TextOutput.h"

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"

#include <csignal>
#include <iostream>
#include <memory>

#include <unistd.h>

using namespace quarn;

namespace {

CStopRequest* g_pStop = nullptr;

void OnSignal(int signal) { g_pStop->Raise(signal); }

void CatchStopSignals(CStopRequest& stop)
{
    g_pStop = &stop;
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or ssh session is a request to stop like any other,
    // never a reason to leave a device half written.
    sigaction(SIGHUP, &action, nullptr);
    // Output into a pipe that closed (`| head`) must not end the program: the
    // writes fail, the output stream stops, the update goes on to its end.
    signal(SIGPIPE, SIG_IGN);
}

int Run(CUsbXpress& usb, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
        std::function<void()> onFileChosen, std::function<std::string()> explainFailure)
{
    CFlashRun run(usb, clock, output, stop, options.repair);
    run.OnFileChosen(std::move(onFileChosen));
    run.ExplainFailure(std::move(explainFailure));
    const std::uint32_t waitMs = options.waitSeconds * 1000;
    switch (options.action) {
    case EFlashAction::Info:
        return run.Info(waitMs);
    case EFlashAction::Esc:
        return run.Update(TARGET_ESC, options.file, waitMs);
    case EFlashAction::Box:
        return run.Update(TARGET_BOX, options.file, waitMs);
    case EFlashAction::Help:
        break;
    }
    return FLASH_USAGE;
}

int RunEmulated(CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop)
{
    CEmulatedBox box(clock, options.emulation.box);
    if (options.emulation.noBox)
        box.Unplug();
    auto injectFaults = [&] { ArmFaults(box, options.emulation.faults); };
    auto explainFailure = [&] { return ExplainEmulatedRefusal(box); };
    return Run(box, clock, options, output, stop, injectFaults, explainFailure);
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const std::optional<SFlashOptions> parsed = ParseFlashOptions(argc, argv, error);
    if (!parsed) {
        std::cerr << "quarn-flash: " << error << "\nquarn-flash --help lists the options.\n";
        return FLASH_USAGE;
    }
    const SFlashOptions& options = *parsed;
    if (options.action == EFlashAction::Help) {
        std::cout << FlashUsage();
        return FLASH_LOADED;
    }

    CStopRequest stop(STDERR_FILENO);
    CatchStopSignals(stop);
    std::unique_ptr<CFlashOutput> output;
    if (options.json)
        output = std::make_unique<CJsonOutput>(std::cout);
    else
        output = std::make_unique<CTextOutput>(std::cout, isatty(STDOUT_FILENO) != 0);

    if (options.emulated && options.virtualClock) {
        CVirtualClock clock;
        return RunEmulated(clock, options, *output, stop);
    }
    CRealClock clock;
    if (options.emulated)
        return RunEmulated(clock, options, *output, stop);
    CLibUsbXpress usb;
    return Run(usb, clock, options, *output, stop, {}, {});
}
