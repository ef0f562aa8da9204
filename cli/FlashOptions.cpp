/*
 * Turns the command line into one SFlashOptions, or into an error text and no options.
 * ParseFlashOptions works in two passes: ReadCommandLine hands each option to a lambda that checks
 * its value alone, and once everything is read, the combinations are checked, since options may
 * come in any order. The code enum, the letter string and the long option table describe the same
 * options and must agree with each other and with the switch in the lambda. The usage text is put
 * together from fixed halves with the emulated box's options between them.
 */
#include "FlashOptions.h"

#include "FileCheck.h"

#include "common/CommandLine.h"
#include "common/OptionValues.h"

namespace quarn {

namespace {

// Ends where the options for --emulated begin, because FlashUsage adds those itself. The default
// wait of 10 seconds is plain text here and has to be kept in step with the default in the options
// by hand.
constexpr char USAGE_HEAD[] = "usage: quarn-flash -e|--esc FILE | -b|--box FILE.hex | -i|--info | --list\n"
                              "                   [-r|--repair] [-w|--wait SECONDS] [-j|--json] [-v|-q]\n"
                              "                   [--repeat (with --esc)]\n"
                              "                   [--device PATH|SERIAL] [--trace FILE]\n"
                              "                   [--emulated ... | --replay FILE [--virtual-clock]]\n"
                              "       quarn-flash -c|--check FILE [-j|--json]\n"
                              "       quarn-flash -h|--help | -V|--version\n"
                              "\n"
                              "Loads firmware through the USB programming box (10C4:EA61): waits for the\n"
                              "box and the target, then runs the update without asking anything. The file\n"
                              "is read and checked first: a file that the device would refuse is refused\n"
                              "before any wait: the window's message, then the line and what is wrong.\n"
                              "\n"
                              "  -e, --esc FILE      load FILE into the ESC behind the box: a .vx file, or an\n"
                              "                      .upd file when the ESC's loader takes binary records\n"
                              "  -b, --box FILE.hex  load an Intel HEX file into the programming box itself\n"
                              "  -i, --info          print the versions of the box and of the ESC, and exit\n"
                              "  -c, --check FILE    check a .vx, .upd or .hex file without any box, and exit\n"
                              "  --list              list every USB 10C4:EA61 device: its bus path (as\n"
                              "                      lsusb -t and sysfs name it, e.g. 1-1.4), its serial\n"
                              "                      number when it has one, and what it answered\n"
                              "  --device PATH|SERIAL  use the box at that bus path or with that serial\n"
                              "                      number; needed when several boxes are attached\n"
                              "  -r, --repair        REPAIR MODE: for a box or ESC whose firmware no longer\n"
                              "                      starts\n"
                              "  --repeat            a bench: load the file into one ESC after another. After\n"
                              "                      each, wait until the ESC is taken off and the next one\n"
                              "                      identified, without a time limit; one line per ESC (its\n"
                              "                      number, version before, outcome, time). Ctrl+C between\n"
                              "                      ESCs ends the bench with the counts of loaded and failed\n"
                              "                      ESCs (exit 0, or 6 when any failed). The file is read\n"
                              "                      once: every ESC gets the same bytes. --wait is then the\n"
                              "                      wait for each loaded ESC to start its new firmware;\n"
                              "                      with --repair, each ESC is looked for in REPAIR MODE\n"
                              "  -w, --wait SECONDS  how long to wait for the box and the target (default 10);\n"
                              "                      --wait=SECONDS too. At least 1: 0, shorter than one\n"
                              "                      monitor cycle (0.3 s), is refused\n"
                              "  -j, --json          print one JSON object per event and line instead of text\n"
                              "                      (the package's json-events.md lists them)\n"
                              "  -v, --verbose       one more line per step on standard error: each device\n"
                              "                      seen, each open and its result, each command and\n"
                              "                      reply in hex; -vv adds libusb's own debug output\n"
                              "  -q, --quiet         print only the result line and errors\n"
                              "  --trace FILE        record every call to the box's USB chip into FILE, one\n"
                              "                      JSON object per line: its time, arguments, status and\n"
                              "                      the bytes sent and received. Nothing else is recorded:\n"
                              "                      no file name, no path, nothing about the computer or\n"
                              "                      its user\n"
                              "  --replay FILE       run against a box that answers as the trace FILE did;\n"
                              "                      the program's writes must be the trace's, in order\n"
                              "                      (exit 9 and the first differing write when they are not)\n"
                              "  --virtual-clock     with --emulated or --replay: run on a simulated clock;\n"
                              "                      every wait passes at once, so a run's outcome does not\n"
                              "                      depend on the machine's load\n"
                              "  -h, --help          print this text and exit\n"
                              "  -V, --version       print the program's version and exit\n"
                              "\n"
                              "Progress and results go to standard output, errors and refusals to standard\n"
                              "error (with --json, every event is a line on standard output).\n"
                              "\n"
                              "Without hardware, --emulated runs against the emulated box with an ESC\n"
                              "behind it. With it:\n";

// The numbers repeat those of EFlashExit and FLASH_SIGNAL_BASE as text, so a status changed there
// must be changed here too. QUARN_SAMPLES_HINT has to be a string literal, as it is joined to its
// neighbours at compile time.
constexpr char USAGE_TAIL[] = "\n"
                              "Exit status: 0 when the update reported \"Successfully Loaded File\" (or\n"
                              "--info identified both devices, --list found a box that answers, or\n"
                              "--check found the file good); 2 bad command line, or several boxes\n"
                              "attached and no --device; 3 no box found;\n"
                              "4 target not identified; 5 refused before anything was sent (bad file, box\n"
                              "too old, the device no longer the one identified); 6 failed once the\n"
                              "device's flash may have changed (it may need REPAIR MODE); 7 failed before\n"
                              "the device's flash was touched; 8 loaded, but the device was not identified\n"
                              "again within the wait; 9 with --replay, the writes differed from the trace's;\n"
                              "10 a box found but it cannot be opened (in use, no permission, no driver);\n"
                              "11 the run ended well, but its output or its --trace could not all be\n"
                              "written (standard error says why); 128 + N when signal N stopped it before\n"
                              "the update started. A --repeat bench ends with 0 when no ESC failed, 6 when\n"
                              "any did. Ctrl+C, Ctrl+\\, SIGTERM or a hang-up during the update does not cut\n"
                              "it short: the program exits when it ends.\n"
                              "\n"
                              "Examples:\n"
                              "  quarn-flash --esc firmware.vx --wait 30\n"
                              "  quarn-flash --emulated --esc " QUARN_SAMPLES_HINT "esc-demo.vx\n"
                              "  quarn-flash --list --json\n";

// The options with a one-letter form take the letter as their code.
enum EFlashCode : int {
    // Options without a letter count up from 1, here to 9 for CODE_SWAP_OFF_MS, which stays well
    // below the character codes of the letters, so the two groups cannot meet in the switch.
    CODE_EMULATED = 1,
    CODE_CLOCK,
    CODE_TRACE,
    CODE_REPLAY,
    CODE_LIST,
    CODE_DEVICE,
    CODE_REPEAT,
    CODE_SWAP_ESCS,
    CODE_SWAP_OFF_MS,
    CODE_ESC = 'e',
    CODE_BOX = 'b',
    CODE_INFO = 'i',
    CODE_REPAIR = 'r',
    CODE_JSON = 'j',
    CODE_WAIT = 'w',
    CODE_VERSION = 'V',
    CODE_CHECK = 'c',
    CODE_VERBOSE = 'v',
    CODE_QUIET = 'q',
};

// A colon after a letter means that it takes a value: e, b, w and c do. This must match
// required_argument in the table below, or the short and long forms of an option would behave
// differently. There is no h, as help comes back from ReadCommandLine through a parameter of its
// own.
constexpr char FLASH_LETTERS[] = "e:b:irjw:Vc:vq";

// The null flag pointer makes getopt_long return the code itself, so a long option and its letter
// reach the same case of the switch.
const std::vector<option> FLASH_OPTIONS = {
    {"esc", required_argument, nullptr, CODE_ESC},
    {"box", required_argument, nullptr, CODE_BOX},
    {"info", no_argument, nullptr, CODE_INFO},
    {"repair", no_argument, nullptr, CODE_REPAIR},
    {"json", no_argument, nullptr, CODE_JSON},
    {"wait", required_argument, nullptr, CODE_WAIT},
    {"emulated", no_argument, nullptr, CODE_EMULATED},
    {"virtual-clock", no_argument, nullptr, CODE_CLOCK},
    {"trace", required_argument, nullptr, CODE_TRACE},
    {"replay", required_argument, nullptr, CODE_REPLAY},
    {"list", no_argument, nullptr, CODE_LIST},
    {"device", required_argument, nullptr, CODE_DEVICE},
    {"version", no_argument, nullptr, CODE_VERSION},
    {"check", required_argument, nullptr, CODE_CHECK},
    {"repeat", no_argument, nullptr, CODE_REPEAT},
    {"swap-escs", required_argument, nullptr, CODE_SWAP_ESCS},
    {"swap-off-ms", required_argument, nullptr, CODE_SWAP_OFF_MS},
    {"verbose", no_argument, nullptr, CODE_VERBOSE},
    {"quiet", no_argument, nullptr, CODE_QUIET},
};

} // namespace

// The pause before a new ESC is taken from a default SFlashOptions, so the help follows a changed
// default. The division drops fractions: 3000 ms would print as 3 s, but 2500 ms as 2 s.
std::string FlashUsage()
{
    return std::string(USAGE_HEAD)
        + "  --swap-escs N          with --repeat: after each ESC's line, its ESC is\n"
          "                         taken off and "
        + std::to_string(SFlashOptions().escSwapOffMs / 1000)
        + " s later a new one put on (its\n"
          "                         version one higher), N times\n"
          "  --swap-off-ms MS       with --swap-escs: the new ESC is put on MS ms after\n"
          "                         the old one came off (1 to 600000)\n"
        + EMULATED_OPTIONS_USAGE + USAGE_TAIL;
}

std::string FlashVersion() { return std::string("quarn-flash ") + QUARN_PACKAGE_VERSION + "\n"; }

// The error is meaningful only when nothing is returned. The checks after reading stop at the
// first that fails, so a command line with several conflicts is told about one of them at a time.
std::optional<SFlashOptions> ParseFlashOptions(int argc, char** argv, std::string& error)
{
    SFlashOptions options;
    // Set before ReadCommandLine gets options.emulation, so that a value it stores there wins over
    // this one; set afterwards, this line would overwrite it.
    options.emulation.box.replyLatencyMicros = REAL_BOX_LATENCY_MICROS;
    // Counted because options.action keeps only the last action given. "--esc a.vx --box b.hex"
    // would otherwise quietly become a box update; the count of 2 gets it refused, as it does for
    // --esc given twice.
    int actions = 0;
    bool version = false;
    bool swapOffGiven = false;
    // Returns true to accept an option, or false with the reason in refusal. The comma form stores
    // the text and then yields false. The return type is deduced, so each return has to yield a
    // bool.
    auto take = [&](int code, const char* value, std::string& refusal) {
        switch (code) {
        case CODE_ESC:
        case CODE_BOX:
        case CODE_CHECK:
            // An option written as "--esc=" arrives with an empty value rather than a null one, so
            // both are tested.
            if (!value || !*value)
                return refusal = std::string("--")
                           + (code == CODE_ESC       ? "esc"
                                  : code == CODE_BOX ? "box"
                                                     : "check")
                           + " takes a file",
                       false;
            // The three actions share options.file; the action alone tells how the file is to be
            // used.
            options.action = code == CODE_ESC ? EFlashAction::Esc
                : code == CODE_BOX            ? EFlashAction::Box
                                              : EFlashAction::Check;
            options.file = value;
            ++actions;
            return true;
        case CODE_INFO:
        case CODE_LIST:
            options.action = code == CODE_INFO ? EFlashAction::Info : EFlashAction::List;
            ++actions;
            return true;
        case CODE_DEVICE:
            // An empty name must not get through: ChooseBox takes an empty wish as no wish and
            // could settle on a box the user did not name, for instance when a script's variable
            // is unset.
            if (!value || !*value)
                return refusal = "--device takes a bus path or a serial number", false;
            options.device = value;
            return true;
        case CODE_REPAIR:
            // The assignment is also the result: it sets the option and returns true for accepted,
            // as do the other plain switches below.
            return options.repair = true;
        case CODE_REPEAT:
            return options.repeat = true;
        case CODE_SWAP_ESCS: {
            // The second argument is the upper limit; zero needs its own test. It must be refused
            // here because escSwaps of 0 means, in the checks further down, that the option was
            // not given.
            const auto swaps = value ? ParseCount(value, 1000000) : std::nullopt;
            if (!swaps || *swaps == 0)
                return refusal = "--swap-escs takes a number of ESCs from 1 to 1000000", false;
            options.escSwaps = std::uint32_t(*swaps);
            return true;
        }
        case CODE_SWAP_OFF_MS: {
            const auto offMs = value ? ParseCount(value, 600000) : std::nullopt;
            if (!offMs || *offMs == 0)
                return refusal = "--swap-off-ms takes a number of milliseconds from 1 to 600000", false;
            options.escSwapOffMs = std::uint32_t(*offMs);
            // The pause has a default, so its value cannot show whether the option was given. The
            // flag does, and lets a --swap-off-ms without --swap-escs be refused.
            swapOffGiven = true;
            return true;
        }
        case CODE_JSON:
            return options.json = true;
        case CODE_VERBOSE:
            // Each -v adds one, so -vv gives 2, the level the help describes as adding libusb's
            // own output.
            return ++options.verbosity, true;
        case CODE_QUIET:
            return options.quiet = true;
        case CODE_WAIT: {
            // The wait is counted on the 32-bit millisecond tick. A wait
            // shorter than one monitor cycle identifies nothing: 0 is refused.
            const auto seconds = value ? ParseCount(value, 86400) : std::nullopt;
            // One day at most: 86400 s are 86,400,000 ms, far below the 4,294,967,295 that a
            // 32-bit tick can hold, so the wait still fits once it is turned into milliseconds.
            if (!seconds || *seconds == 0)
                return refusal = "--wait takes a number of seconds from 1 to 86400", false;
            options.waitSeconds = std::uint32_t(*seconds);
            return true;
        }
        case CODE_VERSION:
            // Kept apart from the actions, so that asking for the version beside an action is not
            // counted as giving two.
            return version = true;
        case CODE_EMULATED:
            return options.emulated = true;
        case CODE_CLOCK:
            return options.virtualClock = true;
        case CODE_TRACE:
        case CODE_REPLAY:
            // The conditional below picks the member to assign to, so one statement serves both
            // options.
            if (!value || !*value)
                return refusal = code == CODE_TRACE ? "--trace takes a file" : "--replay takes a file", false;
            (code == CODE_TRACE ? options.traceFile : options.replayFile) = value;
            return true;
        }
        // A code that no case handles is turned down without a text of its own.
        return false;
    };
    bool help = false;
    // Any option that take turns down ends the parse here, before the combinations are looked at.
    if (!ReadCommandLine(argc, argv, FLASH_OPTIONS, take, options.emulation, help, error, FLASH_LETTERS))
        return std::nullopt;
    // Answered before the combinations are checked, so "--help --esc a.vx --box b.hex" shows the
    // help instead of an error. Help wins when both are asked for, and either replaces an action
    // given beside it.
    if (help || version) {
        options.action = help ? EFlashAction::Help : EFlashAction::Version;
        return options;
    }
    // Catches both ends: 0 when no action was given, 2 or more when several were or one was
    // repeated.
    if (actions != 1)
        return error = "give one of --esc FILE, --box FILE.hex, --info, --list and --check FILE", std::nullopt;
    // The extension is all that tells --check which rules apply. Without this test,
    // ReportFileCheck would judge "notes.txt" by the vx rules and report a misleading fault.
    if (options.action == EFlashAction::Check && !KindOfName(options.file))
        return error = "--check takes a .vx, .upd or .hex file", std::nullopt;
    // A bench loads ESCs: a box is updated once, on its own.
    if (options.repeat && options.action != EFlashAction::Esc)
        return error = "--repeat loads one ESC after another: it needs --esc FILE", std::nullopt;
    // The swaps happen between the ESCs of a bench, and only an emulated ESC can be exchanged by
    // the program, so both options are needed.
    if (options.escSwaps > 0 && (!options.emulated || !options.repeat))
        return error = "--swap-escs needs --emulated and --repeat", std::nullopt;
    // The pause alone would have no effect, so it is refused instead of being ignored.
    if (swapOffGiven && options.escSwaps == 0)
        return error = "--swap-off-ms needs --swap-escs", std::nullopt;
    if (options.quiet && options.verbosity > 0)
        return error = "-q and -v each say how much to tell: give one", std::nullopt;
    // Only replayFile is tested, as --trace may go with either: it records the calls and does not
    // supply the box.
    if (options.emulated && !options.replayFile.empty())
        return error = "--emulated and --replay each give the box: give one", std::nullopt;
    if (options.virtualClock && !options.emulated && options.replayFile.empty())
        return error = "--virtual-clock needs --emulated or --replay", std::nullopt;
    // The message starts with the text in firstGiven, so the user sees a concrete option to remove
    // or to complete with --emulated.
    if (!options.emulation.firstGiven.empty() && !options.emulated)
        return error = options.emulation.firstGiven + " and the emulated box's other options need --emulated",
               std::nullopt;
    // From here on exactly one action is set, and the file of --esc, --box or --check is not
    // empty; whether it exists or is sound has not been looked at.
    return options;
}

} // namespace quarn
