/*
 * Turns the command line into SFlashOptions, or into an error text and no options.
 * ParseFlashOptions walks the arguments once, left to right, and stops at the first bad one; rules
 * that span several options are checked after the loop, so the options may come in any order.
 * FlashUsage joins the help text from two fixed parts with the list of fault kinds between them.
 */
#include "FlashOptions.h"

#include "common/OptionValues.h"

namespace quarn {

namespace {

// The defaults quoted here, 10 seconds and version 460126, are plain text: a changed default has
// to be changed here as well.
constexpr char USAGE_HEAD[] = "usage: quarn-flash --esc FILE | --box FILE.hex | --info\n"
                              "                   [--repair] [--wait SECONDS] [--json] [--emulated ...]\n"
                              "\n"
                              "Loads firmware through the USB programming box (10C4:EA61): waits for the\n"
                              "box and the target, then runs the update without asking anything.\n"
                              "\n"
                              "  --esc FILE      load FILE into the ESC behind the box: a .vx file, or an\n"
                              "                  .upd file when the ESC's loader takes binary records\n"
                              "  --box FILE.hex  load an Intel HEX file into the programming box itself\n"
                              "  --info          print the versions of the box and of the ESC, and exit\n"
                              "  --repair        REPAIR MODE: for a box or ESC whose firmware no longer starts\n"
                              "  --wait SECONDS  how long to wait for the box and the target (default 10)\n"
                              "  --json          print one JSON object per event and line instead of text\n"
                              "  --help          print this text\n"
                              "\n"
                              "Without hardware, --emulated runs against the emulated box with an ESC\n"
                              "behind it. With it:\n"
                              "  --no-box              no box is plugged in\n"
                              "  --no-esc              no ESC behind the box\n"
                              "  --box-version XXXXXX  the box's firmware version (default 460126)\n"
                              "  --esc-records         the ESC's loader takes .upd records, not .vx lines\n"
                              "  --fault KIND@N        a fault at the update's N-th write\n"
                              "  --virtual-clock       run on a simulated clock: every wait passes at once,\n"
                              "                        so a run's outcome does not depend on the machine's load\n";

// Scripts rely on these exit codes, so the numbers must stay in step with the FLASH_ constants
// that the run returns.
constexpr char USAGE_TAIL[] = "\n"
                              "Exit status: 0 when the update reported \"Successfully Loaded File\" (or\n"
                              "--info identified both devices); 2 bad command line; 3 no box found;\n"
                              "4 target not identified; 5 refused before anything was sent (bad file, box\n"
                              "too old); 6 failed during the update (the device may need REPAIR MODE);\n"
                              "128 + N when signal N stopped it before the update started. Ctrl+C during\n"
                              "the update does not cut it short: the program exits when it ends.\n"
                              "\n"
                              "Example:\n"
                              "  quarn-flash --esc firmware.vx --wait 30\n"
                              "  quarn-flash --emulated --esc /usr/share/quarn-flash/samples/esc-demo.vx\n";

} // namespace

// The fault kinds land right after the emulator's options, the last lines of the head; the tail
// opens with a line break to set the exit codes apart.
std::string FlashUsage() { return std::string(USAGE_HEAD) + FAULT_KINDS_USAGE + USAGE_TAIL; }

// On failure `error` holds the reason and the result is empty. The returns use the comma operator:
// the text is assigned first, then nullopt is what gets returned.
std::optional<SFlashOptions> ParseFlashOptions(int argc, char** argv, std::string& error)
{
    SFlashOptions options;
    int actions = 0;
    bool emulation = false; // an option that only the emulated box takes
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves `i` on to the option's value, so the loop does not read it again as an option. The
        // next argument is taken whatever it looks like: after "--esc", even "--info" is a file
        // name. At the end of the line there is no value and `i` stays put.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        // Returns at once, so later arguments are not looked at and the checks after the loop do
        // not apply; a bad argument before --help is still an error.
        if (arg == "--help") {
            options.action = EFlashAction::Help;
            return options;
        } else if (arg == "--esc" || arg == "--box") {
            const auto file = value();
            if (!file || file->empty())
                return error = arg + " takes a file", std::nullopt;
            options.action = arg == "--esc" ? EFlashAction::Esc : EFlashAction::Box;
            options.file = *file;
            // Counts uses, not distinct actions: "--esc a.vx --esc b.vx" reaches 2 and is refused
            // below, so a second file never silently replaces the first.
            ++actions;
        } else if (arg == "--info") {
            options.action = EFlashAction::Info;
            ++actions;
        } else if (arg == "--repair") {
            options.repair = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--wait") {
            const auto text = value();
            // A missing value and one that ParseCount rejects both end up empty and share one
            // error. The limit is one day: 86400 s are 86,400,000 ms, well below the 4,294,967,296
            // that 32 bits can count.
            const auto seconds = text ? ParseCount(*text) : std::nullopt;
            // The wait is counted on the 32-bit millisecond tick.
            if (!seconds || *seconds > 86400)
                return error = "--wait takes a number of seconds up to 86400", std::nullopt;
            options.waitSeconds = std::uint32_t(*seconds);
        } else if (arg == "--emulated") {
            options.emulated = true;
        } else if (arg == "--no-box") {
            options.noBox = emulation = true;
        } else if (arg == "--no-esc") {
            // The options for the emulated box set `emulation` as well; a new one has to do the
            // same, or it would be accepted without --emulated and have no say in a run on real
            // hardware.
            options.box.escAttached = false;
            emulation = true;
        } else if (arg == "--esc-records") {
            options.escRecords = emulation = true;
        } else if (arg == "--virtual-clock") {
            options.virtualClock = emulation = true;
        } else if (arg == "--box-version") {
            const auto text = value();
            const auto bytes = text ? ParseHexBytes(*text) : std::nullopt;
            // Three bytes are needed, two digits each: 460126 becomes 0x46, 0x01, 0x26.
            if (!bytes || bytes->size() != 3)
                return error = "--box-version takes six hex digits", std::nullopt;
            options.box.boxVersion = {(*bytes)[0], (*bytes)[1], (*bytes)[2]};
            emulation = true;
        } else if (arg == "--fault") {
            const auto text = value();
            const auto fault = text ? ParseFault(*text) : std::nullopt;
            if (!fault)
                return error = "--fault takes KIND@N", std::nullopt;
            // --fault may be repeated; the faults are kept in the order given.
            options.faults.push_back(*fault);
            emulation = true;
        } else {
            return error = "unknown argument: " + arg, std::nullopt;
        }
    }
    // Refuses both no action and more than one.
    if (actions != 1)
        return error = "give one of --esc FILE, --box FILE.hex and --info", std::nullopt;
    // Checked only now because --emulated may follow the options that need it.
    if (emulation && !options.emulated)
        return error = "--no-box, --no-esc, --esc-records, --box-version, --fault and --virtual-clock need --emulated",
               std::nullopt;
    return options;
}

} // namespace quarn
