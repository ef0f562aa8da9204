// quarn-flash records a trace through its libusb backend, against the box
// at the kernel interface, and the trace replayed without the box gives the
// same run: the same output and exit status, no differing write. With
// QUARN_TRACES_OUT=FOLDER in the environment, the recorded traces and the
// files they loaded are kept there: that is how tests/traces/ was made.

#include "QuarnFlashProcess.h"
#include "UsbfsBox.h"

#include "emulator/EmulatedBox.h"
#include "emulator/TempFolder.h"
#include "emulator/UpdateFileWriter.h"
#include "link/Clock.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::test;

namespace {

// The output with every "1.2 s" of the progress and the closing line as "T s".
std::string WithoutTimes(const std::string& output)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string text;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = at;
        while (end < output.size() && digit(output[end]))
            ++end;
        if (end > at && end + 4 <= output.size() && output[end] == '.' && digit(output[end + 1])
            && output.compare(end + 2, 2, " s") == 0) {
            text += "T s";
            at = end + 4;
        } else {
            text += output[at++];
        }
    }
    return text;
}

struct STraceCase {
    const char* name; // of the trace and of the file it loads
    const char* option;
    const char* file;
    bool recordEsc;
};

const STraceCase CASES[] = {
    {"esc-vx", "--esc", "esc.vx", false},
    {"esc-upd", "--esc", "esc.upd", true},
    {"box-hex", "--box", "box.hex", false},
    {"info", "--info", nullptr, false},
};

// Small files, so that the traces stay short enough to read.
void WriteFiles(const CTempFolder& folder)
{
    std::vector<std::vector<std::uint8_t>> payloads;
    for (std::uint8_t line = 0; line < 11; ++line)
        payloads.push_back({line, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70});
    folder.WriteFile("esc.vx", VxText(VxImage(payloads), "\n"));
    std::uint8_t filler = 0;
    folder.WriteFile("esc.upd", UpdRecords(6, [&] { return filler += 13; }));
    const std::uint32_t address = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET;
    folder.WriteFile("box.hex", HexDataRecords(address, DEVICE_CODE, 16) + HEX_END_LINE);
}

class TraceOverUsbfsTest : public ::testing::TestWithParam<STraceCase> {
protected:
    CTempFolder m_folder{"quarn-trace-usbfs"};
};

TEST_P(TraceOverUsbfsTest, RecordedRunReplaysTheSameWithoutTheBox)
{
    const STraceCase& row = GetParam();
    WriteFiles(m_folder);
    std::vector<std::string> action = {row.option};
    if (row.file)
        action.push_back(m_folder.PathOf(row.file));
    const std::string trace = m_folder.PathOf(std::string(row.name) + ".jsonl");

    SFlashRun recorded;
    {
        CRealClock clock;
        CEmulatedBox box(clock, row.recordEsc ? RecordEscConfig() : SEmulatedBoxConfig{});
        CUsbfsBox harness(box, clock);
        if (!harness.Active())
            GTEST_SKIP() << harness.Problem();
        std::vector<std::string> arguments = {"--trace", trace};
        arguments.insert(arguments.end(), action.begin(), action.end());
        recorded = RunQuarnFlash(arguments, m_folder);
    }
    ASSERT_EQ(recorded.status, 0) << recorded.output;
    ASSERT_TRUE(std::filesystem::file_size(trace) > 0);

    std::vector<std::string> arguments = {"--replay", trace, "--virtual-clock"};
    arguments.insert(arguments.end(), action.begin(), action.end());
    const SFlashRun replayed = RunQuarnFlash(arguments, m_folder);
    EXPECT_EQ(replayed.status, recorded.status) << replayed.output;
    // The times differ: the record ran on the real clock, the replay on the virtual one.
    EXPECT_EQ(WithoutTimes(replayed.output), WithoutTimes(recorded.output));

    if (const char* keep = std::getenv("QUARN_TRACES_OUT")) {
        namespace fs = std::filesystem;
        fs::copy_file(trace, fs::path(keep) / fs::path(trace).filename(), fs::copy_options::overwrite_existing);
        if (row.file)
            fs::copy_file(m_folder.PathOf(row.file), fs::path(keep) / row.file, fs::copy_options::overwrite_existing);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, TraceOverUsbfsTest, ::testing::ValuesIn(CASES), [](const auto& row) {
    std::string name = row.param.name;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
});

} // namespace
