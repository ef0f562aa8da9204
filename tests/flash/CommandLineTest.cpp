// The command line that quarn-flash, session-sim and the demo share: the
// emulated box's options on getopt_long, read here through quarn-flash's.

#include "FlashOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

// argv as getopt_long wants it: writable strings behind a program name.
std::optional<SFlashOptions> Parse(std::vector<std::string> args, std::string& error)
{
    // getopt_long reads from argv[1] on, so without a program name in front the first option of
    // each row would be skipped. The parameter is a copy, and the tables keep their rows as they
    // are.
    args.insert(args.begin(), "quarn-flash");
    // The pointers are taken only after the insert above, since growing the vector may move its
    // strings. They point into args and so last until this function returns.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // As in main, a null pointer follows the last argument and is not counted. For {"--info"},
    // argc is 2 and argv holds three pointers.
    argv.push_back(nullptr);
    return ParseFlashOptions(int(args.size()), argv.data(), error);
}

// One command line without its program name, and the whole text of the refusal, which is compared
// for equality and not as a part.
struct SRefusal {
    std::vector<std::string> args;
    const char* error;
};

// Several rows sit just beside a valid value. " 12345" and "+12345" have the right length of six,
// so counting characters is not enough, and a number reader that skips blanks or takes a sign
// would let them through. 18446744073709551615 still fits in 64 bits and is refused all the same,
// while the longer number overflows even those. 86401 is one above the longest wait. A row with an
// option as its last word checks that a missing value gets the same text as a bad one.
const SRefusal REFUSALS[] = {
    {{"--emulated", "--info", "--box-version", " 12345"}, "--box-version takes six hex digits"},
    {{"--emulated", "--info", "--box-version", "+12345"}, "--box-version takes six hex digits"},
    {{"--emulated", "--info", "--box-version", "46012"}, "--box-version takes six hex digits"},
    {{"--emulated", "--info", "--box-version"}, "--box-version takes six hex digits"},
    {{"--emulated", "--info", "--fault", "no-reply@99999999999999999999"}, "--fault takes KIND@N"},
    {{"--emulated", "--info", "--fault", "no-reply@18446744073709551615"}, "--fault takes KIND@N"},
    {{"--emulated", "--info", "--fault", "no-reply@0"}, "--fault takes KIND@N"},
    {{"--emulated", "--info", "--fault", "reply= 1@3"}, "--fault takes KIND@N"},
    {{"--emulated", "--info", "--esc-probe-reply", "27"}, "--esc-probe-reply takes 26 or 28"},
    {{"--emulated", "--info", "--esc-loader", "all"}, "--esc-loader takes records or any"},
    {{"--emulated", "--info", "--esc-loader"}, "--esc-loader takes records or any"},
    {{"--info", "--esc-loader", "any"}, "--esc-loader and the emulated box's other options need --emulated"},
    {{"--emulated", "--info", "--latency-us", "-5"}, "--latency-us takes a number up to 4294967295"},
    {{"--info", "--wait", "86401"}, "--wait takes a number of seconds from 1 to 86400"},
    // Shorter than one monitor cycle: no device could be identified.
    {{"--info", "--wait", "0"}, "--wait takes a number of seconds from 1 to 86400"},
    {{"--esc", "a.vx", "--repeat", "-w0"}, "--wait takes a number of seconds from 1 to 86400"},
    {{"--info", "--no-esc"}, "--no-esc and the emulated box's other options need --emulated"},
    // The refusal names the option as the user typed it, not another name of it.
    {{"--bootloader", "--info"}, "--bootloader and the emulated box's other options need --emulated"},
    {{"--info", "--box-bootloader"}, "--box-bootloader and the emulated box's other options need --emulated"},
    {{"--info", "-q", "-v"}, "-q and -v each say how much to tell: give one"},
    {{"--info", "--virtual-clock"}, "--virtual-clock needs --emulated or --replay"},
    {{"--info", "--emulated", "--replay", "session.trace"}, "--emulated and --replay each give the box: give one"},
    {{"--info", "--trace", ""}, "--trace takes a file"},
    {{"--info", "--replay"}, "--replay takes a file"},
    {{"--info", "--bogus"}, "unknown argument: --bogus"},
    {{"--info", "stray"}, "unknown argument: stray"},
    {{"--emulated"}, "give one of --esc FILE, --box FILE.hex, --info, --list and --check FILE"},
    {{"--esc", ""}, "--esc takes a file"},
    {{"-i", "-x"}, "unknown argument: -x"},
    {{"-ix"}, "unknown argument: -x"},
    {{"-i", "-w"}, "--wait takes a number of seconds from 1 to 86400"},
    {{"-i", "--wait=30s"}, "--wait takes a number of seconds from 1 to 86400"},
    {{"-e", "a.vx", "-i"}, "give one of --esc FILE, --box FILE.hex, --info, --list and --check FILE"},
    {{"--repeat", "--box", "box.hex"}, "--repeat loads one ESC after another: it needs --esc FILE"},
    {{"--info", "--repeat"}, "--repeat loads one ESC after another: it needs --esc FILE"},
    {{"--check", "a.vx", "--repeat"}, "--repeat loads one ESC after another: it needs --esc FILE"},
    {{"--esc", "a.vx", "--repeat", "--swap-escs", "2"}, "--swap-escs needs --emulated and --repeat"},
    {{"--emulated", "--esc", "a.vx", "--swap-escs", "2"}, "--swap-escs needs --emulated and --repeat"},
    {{"--emulated", "--esc", "a.vx", "--repeat", "--swap-off-ms", "400"}, "--swap-off-ms needs --swap-escs"},
    {{"--emulated", "--esc", "a.vx", "--repeat", "--swap-escs", "1", "--swap-off-ms", "0"},
     "--swap-off-ms takes a number of milliseconds from 1 to 600000"},
    {{"--emulated", "--esc", "a.vx", "--repeat", "--swap-escs", "0"},
     "--swap-escs takes a number of ESCs from 1 to 1000000"},
};

// The rows are parsed one after another in one process, while getopt_long keeps its place in the
// global optind. The test therefore also needs each ParseFlashOptions call to start afresh, even
// after a line that was given up halfway.
TEST(CommandLine, BadCommandLinesAreRefusedWithTheirReason)
{
    for (const SRefusal& row : REFUSALS) {
        // A fresh string for each row, so that a text left by the row before cannot pass for this
        // one's.
        std::string error;
        // The rows have no names, so the printed arguments tell which one failed.
        const std::string line = ::testing::PrintToString(row.args);
        EXPECT_FALSE(Parse(row.args, error)) << line;
        EXPECT_EQ(error, row.error) << line;
    }
}

// The forms users know from other programs: one letter for the common
// options, bundled or not, and a value after '=' or glued to its letter.
struct SAccepted {
    std::vector<std::string> args;
    EFlashAction action;
    std::string file;
    // Rows that give no wait expect 10, which checks the default along with the option forms.
    std::uint32_t waitSeconds;
    bool repair;
    bool json;
};

// Rows with the same expected values are different spellings of one command line: "-rj", "-w30",
// "-ea.vx" must give what the five separate words above it give. In a bundle only the last letter
// can take a value, as the rest of the word is that value. Of -h and -V, the help wins when it
// comes first.
const SAccepted ACCEPTED[] = {
    {{"--esc", "a.vx", "--wait=30"}, EFlashAction::Esc, "a.vx", 30, false, false},
    {{"--esc=a.vx", "--wait", "30"}, EFlashAction::Esc, "a.vx", 30, false, false},
    {{"-e", "a.vx", "-w", "30", "-r", "-j"}, EFlashAction::Esc, "a.vx", 30, true, true},
    {{"-rj", "-w30", "-ea.vx"}, EFlashAction::Esc, "a.vx", 30, true, true},
    {{"-b", "box.hex"}, EFlashAction::Box, "box.hex", 10, false, false},
    {{"-i", "-w", "1"}, EFlashAction::Info, "", 1, false, false},
    {{"-V"}, EFlashAction::Version, "", 10, false, false},
    {{"--version"}, EFlashAction::Version, "", 10, false, false},
    {{"-h"}, EFlashAction::Help, "", 10, false, false},
    {{"-h", "-V"}, EFlashAction::Help, "", 10, false, false},
};

TEST(CommandLine, ShortAndEqualsFormsMeanTheLongOnes)
{
    for (const SAccepted& row : ACCEPTED) {
        std::string error;
        const std::string line = ::testing::PrintToString(row.args);
        const auto options = Parse(row.args, error);
        // The checks below dereference the options, which must not be done on an empty optional.
        // ASSERT leaves the whole test, so the rows after a refused one are not run.
        ASSERT_TRUE(options) << line << ": " << error;
        EXPECT_EQ(options->action, row.action) << line;
        EXPECT_EQ(options->file, row.file) << line;
        EXPECT_EQ(options->waitSeconds, row.waitSeconds) << line;
        EXPECT_EQ(options->repair, row.repair) << line;
        EXPECT_EQ(options->json, row.json) << line;
    }
}

TEST(CommandLine, EmulatedBoxOptionsShapeTheBox)
{
    std::string error;
    // Each option gets a value other than the default where the defaults are tested below, so an
    // option that was read and then dropped would show. --fault is given twice, and both must be
    // kept.
    const auto options = Parse({"--emulated", "--esc", "a.vx", "--box-version", "46013a", "--no-esc", "--bootloader",
                                "--esc-probe-reply", "28", "--esc-loader", "any", "--latency-us", "250", "--fault",
                                "reply=7F@4294967295", "--fault", "unplug@2"},
                               error);
    ASSERT_TRUE(options) << error;
    const SEmulatedOptions& emulated = options->emulation;
    // Two digits make one byte, in the order typed: "46013a" becomes 0x46, 0x01, 0x3A. Lower-case
    // digits count here, unlike in the update files.
    EXPECT_EQ(emulated.box.boxVersion, (std::array<std::uint8_t, 3>{0x46, 0x01, 0x3A}));
    EXPECT_FALSE(emulated.box.escAttached);
    EXPECT_TRUE(emulated.box.startInBootloader);
    EXPECT_EQ(emulated.box.escProbeReply, REPLY_ESC_PRESENT_ALT);
    EXPECT_EQ(emulated.box.escLoader, EEscLoader::Any);
    EXPECT_EQ(emulated.box.replyLatencyMicros, 250u);
    // Guards the two index accesses below. The faults stay in the order of the command line.
    ASSERT_EQ(emulated.faults.size(), 2u);
    EXPECT_EQ(emulated.faults[0].kind, EFault::ReplyByte);
    // In "reply=7F@4294967295" the byte is hexadecimal and the count after '@' is decimal.
    EXPECT_EQ(emulated.faults[0].byte, 0x7F);
    // 4294967295 is the largest value of 32 bits. It must arrive whole, neither wrapped nor taken
    // for an overflow.
    EXPECT_EQ(emulated.faults[0].atWrite, 4294967295u);
    EXPECT_EQ(emulated.faults[1].kind, EFault::Unplug);
    EXPECT_EQ(options->action, EFlashAction::Esc);
    EXPECT_EQ(options->file, "a.vx");
}

TEST(CommandLine, DefaultsAreARealBoxsLatencyAndNoEmulatedOptionGiven)
{
    std::string error;
    const auto options = Parse({"--info"}, error);
    ASSERT_TRUE(options) << error;
    // The emulated box's settings are filled in even when no emulated box is asked for, so their
    // values cannot tell whether an option was given.
    EXPECT_EQ(options->emulation.box.replyLatencyMicros, REAL_BOX_LATENCY_MICROS);
    EXPECT_EQ(options->emulation.box.escLoader, EEscLoader::HexRecords);
    // This is what tells it: firstGiven stays empty as long as only defaults are in place.
    EXPECT_TRUE(options->emulation.firstGiven.empty());
    EXPECT_FALSE(options->emulated);
}

TEST(CommandLine, EscRecordsAndOldBoxSetTheModelsOwnValues)
{
    std::string error;
    const auto options = Parse({"--emulated", "--info", "--esc-records", "--old-box"}, error);
    ASSERT_TRUE(options) << error;
    // Compared with the model's own configuration and not with copied bytes, so a change there
    // needs no change here.
    EXPECT_EQ(options->emulation.box.escInfo, RecordEscConfig().escInfo);
    // Only the last of the three version bytes is checked: one below the minimum, the nearest
    // value that counts as too old.
    EXPECT_EQ(options->emulation.box.boxVersion[2], MIN_BOX_VERSION - 1);
}

TEST(CommandLine, RepeatMakesABenchOfEscsAndTheEmulatedOneSwapsThem)
{
    std::string error;
    // --repeat stands before the --esc that it needs, and the line must still be accepted. What
    // one option needs of another can thus be judged only once the whole line is read.
    const auto options = Parse({"--emulated", "-r", "--repeat", "--esc", "a.vx", "--swap-escs", "3"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->action, EFlashAction::Esc);
    EXPECT_TRUE(options->repeat);
    EXPECT_TRUE(options->repair);
    EXPECT_EQ(options->escSwaps, 3u);
    // No --swap-off-ms was given, so this is the default of two seconds.
    EXPECT_EQ(options->escSwapOffMs, 2000u);
    // The same option that is refused without --swap-escs is taken here beside it, and replaces
    // the default.
    const auto quick
        = Parse({"--emulated", "--repeat", "--esc", "a.vx", "--swap-escs", "1", "--swap-off-ms", "400"}, error);
    ASSERT_TRUE(quick) << error;
    EXPECT_EQ(quick->escSwapOffMs, 400u);
}

TEST(CommandLine, HelpStopsTheReading)
{
    std::string error;
    // "--bogus" is refused in the table above. Behind --help it is not reached, so a user who asks
    // for help gets it whatever else is on the line.
    const auto options = Parse({"--help", "--bogus"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->action, EFlashAction::Help);
}

} // namespace
} // namespace quarn::test
