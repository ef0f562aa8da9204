// quarn-flash: the updater for scripts and benches. It drives the same
// session, monitor and update procedures as the window, through a console
// window port, against a real box on the USB bus or the emulated one.

#include "FlashExit.h"
#include "FlashOptions.h"
#include "FlashRun.h"
#include "JsonOutput.h"
#include "StopSignals.h"
#include "TextOutput.h"
#include "Utf8Arguments.h"

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "link/libusb/LibUsbXpress.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace quarn;

namespace {

int Run(CUsbXpress& usb, CClock& clock, const SFlashOptions& options, CFlashOutput& output, CStopRequest& stop,
        std::function<void()> onFileChosen)
{
    CFlashRun run(usb, clock, output, stop, options.repair);
    run.OnFileChosen(std::move(onFileChosen));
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
    return Run(box, clock, options, output, stop, injectFaults);
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    const std::optional<SFlashOptions> parsed = ParseFlashOptions(int(pointers.size()), pointers.data(), error);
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
    return Run(usb, clock, options, *output, stop, {});
}
