/*
 * Turns the command-line switches that describe an emulated box into settings and a list of
 * faults. A program appends the rows held here to its own getopt_long table, then offers each code
 * it reads back to the taker, which either claims it, refuses its value with a message, or leaves
 * it to the program. Settings are written straight into the caller's options as they come, so
 * where two switches set the same field the later one wins, while faults add up. Faults stay
 * numbered from the start of an update until they are armed on a box.
 */
#include "common/EmulatedOptions.h"

#include "common/OptionValues.h"

namespace quarn {

namespace {

// A program's own option codes must stay out of this range: ReadCommandLine offers a code here
// before it calls `take`, so a clashing one would be claimed here and never reach the program.
enum EEmulatedCode : int {
    CODE_NO_BOX = EMULATED_OPTION_CODES,
    CODE_NO_ESC,
    CODE_BOX_VERSION,
    CODE_OLD_BOX,
    CODE_BOX_BOOTLOADER,
    CODE_ESC_RECORDS,
    CODE_ESC_INFO,
    CODE_ESC_PROBE_REPLY,
    CODE_ESC_LOADER,
    CODE_LATENCY_US,
    CODE_FAULT,
};

// Two rows may share a code to give one option two names. Their order matters, since NameOf
// returns the first match: "box-bootloader", not "bootloader".
const option OPTIONS[] = {
    {"no-box", no_argument, nullptr, CODE_NO_BOX},
    {"no-esc", no_argument, nullptr, CODE_NO_ESC},
    {"box-version", required_argument, nullptr, CODE_BOX_VERSION},
    {"old-box", no_argument, nullptr, CODE_OLD_BOX},
    {"box-bootloader", no_argument, nullptr, CODE_BOX_BOOTLOADER},
    {"bootloader", no_argument, nullptr, CODE_BOX_BOOTLOADER},
    {"esc-records", no_argument, nullptr, CODE_ESC_RECORDS},
    {"esc-info", required_argument, nullptr, CODE_ESC_INFO},
    {"esc-probe-reply", required_argument, nullptr, CODE_ESC_PROBE_REPLY},
    {"esc-loader", required_argument, nullptr, CODE_ESC_LOADER},
    {"latency-us", required_argument, nullptr, CODE_LATENCY_US},
    {"fault", required_argument, nullptr, CODE_FAULT},
};

// Box application 46 01 25, shown as EE460137 (the last byte in decimal): one
// below the oldest that updates ESCs.
constexpr std::array<std::uint8_t, 3> OLD_BOX_VERSION = {0x46, 0x01, MIN_BOX_VERSION - 1};

// An empty result means the code is not in the table, which is how TakeEmulatedOption tells the
// program's own options apart.
const char* NameOf(int code)
{
    for (const option& entry : OPTIONS)
        if (entry.val == code)
            return entry.name;
    return "";
}

// The option's effect; false with `error` for a bad or missing value.
bool Apply(int code, const char* value, SEmulatedOptions& options, std::string& error)
{
    // ReadCommandLine passes null for a missing value, and a std::string must not be built from
    // null.
    const std::string text = value ? value : "";
    SEmulatedBoxConfig& box = options.box;
    switch (code) {
    case CODE_NO_BOX:
        options.noBox = true;
        return true;
    case CODE_NO_ESC:
        box.escAttached = false;
        return true;
    // The size check also guards the three index reads below. 460125 gives 46 01 25, the same
    // version as --old-box.
    case CODE_BOX_VERSION: {
        const auto bytes = ParseHexBytes(text);
        if (!bytes || bytes->size() != 3)
            return error = "--box-version takes six hex digits", false;
        box.boxVersion = {(*bytes)[0], (*bytes)[1], (*bytes)[2]};
        return true;
    }
    case CODE_OLD_BOX:
        box.boxVersion = OLD_BOX_VERSION;
        return true;
    case CODE_BOX_BOOTLOADER:
        box.startInBootloader = true;
        return true;
    // Only the info answer is taken from that configuration; the loader's setting stays as it is.
    case CODE_ESC_RECORDS:
        box.escInfo = RecordEscConfig().escInfo;
        return true;
    case CODE_ESC_INFO: {
        const auto bytes = ParseHexBytes(text);
        if (!bytes)
            return error = "--esc-info takes hex digit pairs", false;
        box.escInfo = *bytes;
        return true;
    }
    case CODE_ESC_PROBE_REPLY:
        if (text != "26" && text != "28")
            return error = "--esc-probe-reply takes 26 or 28", false;
        box.escProbeReply = text == "26" ? REPLY_ESC_PRESENT : REPLY_ESC_PRESENT_ALT;
        return true;
    case CODE_ESC_LOADER:
        if (text != "records" && text != "any")
            return error = "--esc-loader takes records or any", false;
        box.escLoader = text == "any" ? EEscLoader::Any : EEscLoader::HexRecords;
        return true;
    case CODE_LATENCY_US: {
        const auto micros = ParseCount(text, UINT32_MAX);
        if (!micros)
            return error = "--latency-us takes a number up to 4294967295", false;
        box.replyLatencyMicros = *micros;
        return true;
    }
    case CODE_FAULT: {
        const auto fault = ParseFault(text);
        if (!fault)
            return error = "--fault takes KIND@N", false;
        options.faults.push_back(*fault);
        return true;
    }
    }
    // Reached only by a code without a case, and `error` is then left unset, so each new table row
    // needs a case above.
    return false;
}

} // namespace

const char* const EMULATED_OPTIONS_USAGE
    = "  --no-box               no box is plugged in\n"
      "  --no-esc               no ESC behind the box\n"
      "  --box-version XXXXXX   the box's firmware version (default 460126)\n"
      "  --old-box              a box too old for ESC updates (460125)\n"
      "  --box-bootloader       the box sits in its bootloader (also --bootloader)\n"
      "  --esc-records          the ESC's loader takes .upd records, not .vx lines\n"
      "  --esc-info HEX         the ESC's whole answer to the info command\n"
      "  --esc-probe-reply 26|28  the ESC's answer to the probe\n"
      "  --esc-loader records|any  the ESC's loader takes each vx line as one Intel\n"
      "                         HEX record with its checksum (records, the default),\n"
      "                         or takes every line (any), to try a file it refuses\n"
      "  --latency-us N         microseconds from a write to its answer\n"
      "  --fault KIND@N         a fault at the update's N-th write\n"
      "  KIND: no-reply, reply=XX, write-error, short-write, query-error, short-read,\n"
      "        unplug, corrupt-crc; N counts the update's writes from 1\n";

// Adds no terminating zero entry; the caller must append it afterwards, because getopt_long stops
// at the first one.
void AddEmulatedOptions(std::vector<option>& table)
{
    table.insert(table.end(), std::begin(OPTIONS), std::end(OPTIONS));
}

EOptionTaken TakeEmulatedOption(int code, const char* value, SEmulatedOptions& options, std::string& error,
                                const char* typed)
{
    const char* name = NameOf(code);
    if (*name == 0)
        return EOptionTaken::NotEmulated;
    if (!Apply(code, value, options, error))
        return EOptionTaken::Refused;
    // Only the first accepted option is kept, spelled as the user typed it: --bootloader stays
    // "--bootloader", but with `typed` null it becomes "--box-bootloader".
    if (options.firstGiven.empty())
        options.firstGiven = std::string("--") + (typed ? typed : name);
    return EOptionTaken::Taken;
}

void ArmFaults(CEmulatedBox& box, const std::vector<SFault>& faults)
{
    // Writes the box has already counted are skipped: with 10 behind it, a fault at write 3 is
    // armed at 13. Call this right before the update, as any write in between would use up part of
    // the count.
    const std::uint64_t base = box.WriteCount();
    // Each fault is copied, so the caller's list keeps its relative numbers and can be armed
    // again.
    for (SFault fault : faults) {
        fault.atWrite += base;
        box.InjectFault(fault);
    }
}

} // namespace quarn
