// quarn-flash's runs recorded with a trace and replayed from it: the replay
// gives the recorded run's every event and exit status without a box, and a
// run that writes anything else is stopped at its first differing write.

#include "ChosenDevice.h"
#include "FlashRig.h"

#include "emulator/EmulatedBus.h"
#include "emulator/UpdateFileWriter.h"
#include "link/ForwardingUsb.h"
#include "link/Protocol.h"
#include "link/trace/ReplayUsb.h"
#include "link/trace/TracingUsb.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

enum class EKind { Info, Vx, Upd, Hex };

struct SRecording {
    const char* name;
    EKind kind;
    bool recordEsc; // the ESC's loader takes upd records
    std::vector<SFault> faults;
    int exit;
    bool silentFirst = false; // a silent device of the box's identity at index 0, the box at 1
};

void PrintTo(const SRecording& row, std::ostream* out) { *out << row.name; }

const SRecording RECORDINGS[] = {
    {"Info", EKind::Info, false, {}, 0},
    {"VxLoaded", EKind::Vx, false, {}, 0},
    {"UpdLoaded", EKind::Upd, true, {}, 0},
    {"HexLoaded", EKind::Hex, false, {}, 0},
    // The recorded box's own failings come back in the replay.
    {"VxReplyLost", EKind::Vx, false, {{.kind = EFault::NoReply, .atWrite = 8}}, 6},
    {"HexJumpFails", EKind::Hex, false, {{.kind = EFault::WriteError, .atWrite = 2}}, 7},
    {"VxBehindASilentDevice", EKind::Vx, false, {}, 0, true},
};

// A bus that cannot tell where its devices sit, as a link that lost track of
// the devices it gave up on would see it.
class CNoBusPaths final : public CForwardingUsb {
public:
    using CForwardingUsb::CForwardingUsb;
    std::string BusPath(std::uint32_t) override { return {}; }
};

// The box's firmware: the device code at the end of the signature page.
std::string WriteHex(const CFlashRig& rig)
{
    const std::uint32_t address = BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + DEVICE_CODE_OFFSET;
    return rig.m_folder.WriteFile("box.hex", HexDataRecords(address, DEVICE_CODE, 16) + HEX_END_LINE);
}

int RunKind(CFlashRig& rig, EKind kind, const std::string& file)
{
    switch (kind) {
    case EKind::Info:
        return rig.Info(10000);
    case EKind::Vx:
    case EKind::Upd:
        return rig.Update(TARGET_ESC, file);
    case EKind::Hex:
        return rig.Update(TARGET_BOX, file);
    }
    return -1;
}

std::vector<SUsbTraceEvent> Events(const std::string& trace)
{
    std::istringstream in(trace);
    std::vector<SUsbTraceEvent> events;
    std::string error;
    EXPECT_TRUE(ReadUsbTrace(in, events, error)) << error;
    return events;
}

class TraceReplayTest : public ::testing::TestWithParam<SRecording> { };

TEST_P(TraceReplayTest, ReplayGivesTheRecordedRun)
{
    const SRecording& row = GetParam();
    CFlashRig recorded(row.recordEsc ? RecordEscConfig() : SEmulatedBoxConfig{});
    if (row.silentFirst)
        recorded.m_box.SetDevices({EmulatedDevice("1-3", "", false), EmulatedDevice("1-1", "A1", true)});
    std::string file;
    if (row.kind == EKind::Vx)
        file = recorded.WriteVx("esc.vx", 12);
    else if (row.kind == EKind::Upd)
        file = recorded.WriteUpd("esc.upd", 6);
    else if (row.kind == EKind::Hex)
        file = WriteHex(recorded);
    recorded.m_faults = row.faults;
    std::ostringstream trace;
    CTracingUsb tracing(recorded.m_box, recorded.m_clock, trace);
    recorded.m_pUsb = &tracing;
    ASSERT_EQ(RunKind(recorded, row.kind, file), row.exit);
    tracing.Finish();

    CFlashRig replayed;
    const std::vector<SUsbTraceEvent> events = Events(trace.str());
    CReplayUsb box(events, replayed.m_clock);
    replayed.m_pUsb = &box;
    EXPECT_EQ(RunKind(replayed, row.kind, file), row.exit);
    EXPECT_EQ(replayed.m_output.m_lines, recorded.m_output.m_lines);
    const auto divergence = box.Divergence();
    EXPECT_FALSE(divergence) << DescribeDivergence(*divergence, box.TraceWrites());
    EXPECT_EQ(box.TraceWrites(), recorded.m_box.WriteCount());
}

INSTANTIATE_TEST_SUITE_P(Recordings, TraceReplayTest, ::testing::ValuesIn(RECORDINGS),
                         [](const auto& row) { return std::string(row.param.name); });

// The run recorded behind a silent device, replayed by a run that does not
// pass over it: its writes go to the silent device, and the replay says so.
TEST(TraceReplay, WritesToAnotherDeviceStopTheReplay)
{
    CFlashRig recorded;
    recorded.m_box.SetDevices({EmulatedDevice("1-3", "", false), EmulatedDevice("1-1", "A1", true)});
    const std::string file = recorded.WriteVx("esc.vx", 12);
    std::ostringstream trace;
    CTracingUsb tracing(recorded.m_box, recorded.m_clock, trace);
    recorded.m_pUsb = &tracing;
    ASSERT_EQ(recorded.Update(TARGET_ESC, file), 0);
    tracing.Finish();

    CFlashRig replayed;
    const std::vector<SUsbTraceEvent> events = Events(trace.str());
    CReplayUsb box(events, replayed.m_clock);
    CNoBusPaths lost(box);
    replayed.m_pUsb = &lost;
    EXPECT_NE(replayed.Update(TARGET_ESC, file), 0);
    const auto divergence = box.Divergence();
    ASSERT_TRUE(divergence);
    EXPECT_NE(DescribeDivergence(*divergence, box.TraceWrites()).find("went to another device than in the trace"),
              std::string::npos)
        << DescribeDivergence(*divergence, box.TraceWrites());
}

// Two boxes, one chosen by its bus path: the replay with the same choice
// gives the recorded run; the other box, never opened in the trace, does not
// open in the replay, and the run ends before the trace's first write.
TEST(TraceReplay, TheChosenBoxIsReplayedAndAnotherChoiceIsNot)
{
    CFlashRig recorded;
    CEmulatedBox second(recorded.m_clock);
    recorded.m_box.SetDevices({EmulatedDevice("1-1", "A1", true)});
    second.SetDevices({EmulatedDevice("1-2", "B2", true)});
    CEmulatedBus bus({&recorded.m_box, &second});
    std::ostringstream trace;
    CTracingUsb tracing(bus, recorded.m_clock, trace);
    CChosenDevice recordedChoice(tracing, std::string("1-2"));
    recorded.m_pUsb = &recordedChoice;
    ASSERT_EQ(recorded.Info(10000), 0);
    tracing.Finish();
    const std::vector<SUsbTraceEvent> events = Events(trace.str());

    CFlashRig same;
    CReplayUsb sameBox(events, same.m_clock);
    CChosenDevice sameChoice(sameBox, std::string("1-2"));
    same.m_pUsb = &sameChoice;
    EXPECT_EQ(same.Info(10000), 0);
    EXPECT_EQ(same.m_output.m_lines, recorded.m_output.m_lines);
    const auto none = sameBox.Divergence();
    EXPECT_FALSE(none) << DescribeDivergence(*none, sameBox.TraceWrites());

    CFlashRig other;
    CReplayUsb otherBox(events, other.m_clock);
    CChosenDevice otherChoice(otherBox, std::string("1-1"));
    other.m_pUsb = &otherChoice;
    EXPECT_NE(other.Info(10000), 0);
    const auto divergence = otherBox.Divergence();
    ASSERT_TRUE(divergence);
    EXPECT_EQ(divergence->writeIndex, 1u) << DescribeDivergence(*divergence, otherBox.TraceWrites());
}

TEST(TraceReplay, AnotherFileStopsAtItsFirstDifferingWrite)
{
    CFlashRig recorded;
    const std::string file = recorded.WriteVx("esc.vx", 12);
    std::ostringstream trace;
    CTracingUsb tracing(recorded.m_box, recorded.m_clock, trace);
    recorded.m_pUsb = &tracing;
    ASSERT_EQ(recorded.Update(TARGET_ESC, file), 0);
    tracing.Finish();

    // The same file but for one byte of its fifth frame. A line's frame is
    // the ':' mark and the bytes of its hex pairs.
    std::vector<std::vector<std::uint8_t>> originals;
    std::vector<std::vector<std::uint8_t>> payloads;
    for (std::uint8_t line = 0; line < 11; ++line) {
        originals.push_back({line, 1, 2, 3, 4, 5, 6, 7, 8});
        payloads.push_back({line, 1, 2, 3, 4, 5, 6, 7, std::uint8_t(line == 4 ? 9 : 8)});
    }
    const std::string other = VxText(VxImage(payloads), "\n");
    const std::string fifth = "3a" + VxLine(VxImage(originals)[4]).substr(1);
    const std::string changed = "3a" + VxLine(VxImage(payloads)[4]).substr(1);
    const std::vector<std::uint8_t> expected = *HexBytes(fifth);
    const auto transcript = recorded.m_box.Transcript();
    std::uint64_t index = 0;
    while (index < transcript.size() && transcript[index] != expected)
        ++index;
    ASSERT_LT(index, transcript.size()) << "the fifth frame is in the recorded writes";

    CFlashRig replayed;
    const std::string otherFile = replayed.m_folder.WriteFile("other.vx", other);
    const std::vector<SUsbTraceEvent> events = Events(trace.str());
    CReplayUsb box(events, replayed.m_clock);
    replayed.m_pUsb = &box;
    EXPECT_NE(replayed.Update(TARGET_ESC, otherFile), 0);
    const auto divergence = box.Divergence();
    ASSERT_TRUE(divergence);
    EXPECT_EQ(DescribeDivergence(*divergence, box.TraceWrites()),
              "write " + std::to_string(index + 1) + " differs from the trace: expected "
                  + HexText(expected.data(), expected.size()) + ", got "
                  + HexText(HexBytes(changed)->data(), HexBytes(changed)->size()));
}

} // namespace
} // namespace quarn::test
