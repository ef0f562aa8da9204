// Finding the box among the attached devices, the reply wait, and the
// hand-over of the box to its bootloader.

#include "RowName.h"
#include "ScriptedUsb.h"

#include "emulator/EmulatedBox.h"
#include "link/BoxLink.h"
#include "link/Clock.h"
#include "link/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn::test {
namespace {

class BoxLinkTest : public ::testing::Test {
protected:
    // Each of these three is built from the ones before it, so their order must stay. Box and link
    // share the virtual clock, which is why the tests can put tight limits on the time a wait
    // takes.
    CVirtualClock clock;
    CEmulatedBox box{clock};
    CBoxLink link{box, clock};

    // Makes the box answer the version query and waits for its reply.
    bool AskVersion(std::uint32_t minBytes, std::uint32_t tries)
    {
        // A write that fails ends it here, without waiting for an answer to a question that was
        // never sent.
        return link.WriteByte(CMD_BOX_VERSION) && link.WaitReply(minBytes, tries);
    }
};

// The devices stand in index order, the order in which the link tries them. The last field is
// looked at only when the bus is expected to open.
struct SBusCase {
    const char* name;
    std::vector<SEmulatedDevice> devices;
    bool opens;
    bool opensTheBox; // false: a look-alike device was taken
};

class OpenBoxTest : public BoxLinkTest, public ::testing::WithParamInterface<SBusCase> { };

TEST_P(OpenBoxTest, TakesTheFirstMatchingDeviceThatOpens)
{
    const SBusCase& bus = GetParam();
    box.SetDevices(bus.devices);
    EXPECT_EQ(link.OpenBox(), bus.opens);
    // The count covers the whole bus, including devices with other ids and those that refuse to
    // open.
    EXPECT_EQ(link.m_nNumDevices, bus.devices.size());
    EXPECT_EQ(link.IsOpen(), bus.opens);
    if (bus.opens) {
        // An open look-alike cannot be told from the box by its handle, only by its silence. In
        // LowerIndexWins device 0 has the right ids and opens, then lets the 100 tries run out, so
        // false is the expected answer.
        EXPECT_EQ(AskVersion(4, 100), bus.opensTheBox) << "the wrong device was opened";
    }
}

// The third field makes an open fail; the fourth marks the device that answers as the box.
SEmulatedDevice Box() { return {BOX_VENDOR_ID, BOX_PRODUCT_ID, false, true, {}, {}}; }
// Never answers as the box, whatever its ids: with "10C4" and "EA61" it is a look-alike.
SEmulatedDevice Other(std::string vendor, std::string product, bool failOpen = false)
{
    return {std::move(vendor), std::move(product), failOpen, false, {}, {}};
}

// Ids must match whole but in either case: "10c4" is taken, while "10C4 " with its trailing space
// and "EA611" are refused although they begin with the right characters. Where a wrong device
// stands before the box, opensTheBox shows that the search went on past it.
const SBusCase BUSES[] = {
    {.name = "BoxAlone", .devices = {Box()}, .opens = true, .opensTheBox = true},
    {.name = "LowerCaseIds",
     .devices = {SEmulatedDevice{"10c4", "ea61", false, true, {}, {}}},
     .opens = true,
     .opensTheBox = true},
    {.name = "OtherProductPassedOver", .devices = {Other("10C4", "EA60"), Box()}, .opens = true, .opensTheBox = true},
    {.name = "OtherVendorPassedOver", .devices = {Other("10C5", "EA61"), Box()}, .opens = true, .opensTheBox = true},
    {.name = "PrefixDoesNotMatch",
     .devices = {Other("10C4 ", "EA61"), Other("10C4", "EA611"), Box()},
     .opens = true,
     .opensTheBox = true},
    {.name = "FailedOpenTriesTheNext",
     .devices = {Other("10C4", "EA61", true), Box()},
     .opens = true,
     .opensTheBox = true},
    {.name = "LowerIndexWins", .devices = {Other("10C4", "EA61"), Box()}, .opens = true, .opensTheBox = false},
};

INSTANTIATE_TEST_SUITE_P(Bus, OpenBoxTest, ::testing::ValuesIn(BUSES), SRowName());

TEST_F(BoxLinkTest, NoMatchingDeviceLeavesTheHandleInvalid)
{
    // The second device would answer as a box but has foreign ids: the ids alone decide what is
    // opened.
    box.SetDevices({Other("10C4", "EA60"), SEmulatedDevice{"1234", "5678", false, true, {}, {}}});
    EXPECT_FALSE(link.OpenBox());
    EXPECT_EQ(link.m_hDevice.load(), INVALID_HANDLE);
    EXPECT_EQ(link.m_nNumDevices, 2u);
}

TEST_F(BoxLinkTest, ReplyReadWholeWithFirstByteAtTheStart)
{
    ASSERT_TRUE(link.OpenBox());
    ASSERT_TRUE(AskVersion(1, 100)); // asks for 1, takes all 4
    EXPECT_EQ(link.m_rxBuf[0], REPLY_BOX_VERSION);
    EXPECT_EQ(link.m_rxBuf[1], 0x46);
    EXPECT_EQ(link.m_rxBuf[2], 0x01);
    EXPECT_EQ(link.m_rxBuf[3], 0x26);
    std::uint32_t queued = 0, status = 0;
    ASSERT_EQ(box.CheckRxQueue(link.m_hDevice, queued, status), USB_SUCCESS);
    // An empty queue proves that all four bytes were taken although one was enough to end the
    // wait. A byte left behind would be read as the start of the next answer.
    EXPECT_EQ(queued, 0u);
}

TEST_F(BoxLinkTest, ReplyIsTakenAsSoonAsItArrives)
{
    box.Config().replyLatencyMicros = 200;
    ASSERT_TRUE(link.OpenBox());
    const std::uint64_t start = clock.NowMicros();
    ASSERT_TRUE(AskVersion(4, 100));
    // The answer comes after 200 µs, so a pause slept to its end would cost at least 1000 µs and
    // fail here.
    EXPECT_LT(clock.NowMicros() - start, 1000u) << "the 1 ms pause did not end when the reply came";
}

TEST_F(BoxLinkTest, SilentDeviceCostsTheNumberOfPolls)
{
    box.Config().escAttached = false;
    ASSERT_TRUE(link.OpenBox());
    const std::uint64_t start = clock.NowMicros();
    ASSERT_TRUE(link.WriteByte(CMD_ESC_PROBE)); // no ESC: no answer
    EXPECT_FALSE(link.WaitReply(1, 50));
    const std::uint64_t spent = clock.NowMicros() - start;
    // Fifty tries of 1 ms make 50 ms; the 2 ms above that leave room for what the write and the
    // queries cost.
    EXPECT_GE(spent, 50'000u);
    EXPECT_LT(spent, 52'000u);
}

TEST_F(BoxLinkTest, TooFewBytesWithinTheTriesFails)
{
    ASSERT_TRUE(link.OpenBox());
    ASSERT_TRUE(link.WriteByte(CMD_BOX_VERSION));
    // The version reply has four bytes, so a fifth never comes and the tries run out.
    EXPECT_FALSE(link.WaitReply(5, 20));
}

TEST_F(BoxLinkTest, ShortReadFailsAtOnce)
{
    ASSERT_TRUE(link.OpenBox());
    // Faults are tied to the number of a write, so + 1 means the next one: the answer to the
    // version query below is the one read short.
    box.InjectFault({EFault::ShortRead, box.WriteCount() + 1});
    ASSERT_TRUE(link.WriteByte(CMD_BOX_VERSION));
    const std::uint64_t start = clock.NowMicros();
    EXPECT_FALSE(link.WaitReply(4, 100));
    // Going on for all 100 tries would take about 100 ms.
    EXPECT_LT(clock.NowMicros() - start, 2000u) << "a failed read must end the wait";
}

TEST_F(BoxLinkTest, FloodBeyondTheBufferNeverOverrunsIt)
{
    ASSERT_TRUE(link.OpenBox());
    std::vector<std::uint8_t> flood(CBoxLink::RX_BUFFER_SIZE + 300);
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = std::uint8_t(i);
    box.InjectRxBytes(flood);
    // Without this the first wait could find less than a full buffer and return early, and the
    // checks on the buffer's last byte would fail.
    clock.Spend(flood.size() / 64 * box.Config().packetGapMicros); // every packet is in
    EXPECT_TRUE(link.WaitReply(1, 10));
    EXPECT_EQ(link.m_rxBuf[0], 0);
    // Byte i of the flood holds the low eight bits of i, so the value at a place tells which byte
    // landed there.
    EXPECT_EQ(link.m_rxBuf[CBoxLink::RX_BUFFER_SIZE - 1], std::uint8_t(CBoxLink::RX_BUFFER_SIZE - 1));
    // What did not fit stays queued for the next wait.
    EXPECT_TRUE(link.WaitReply(1, 10));
    // The first byte that did not fit now stands at the start of the buffer: nothing was lost or
    // read twice between the two waits.
    EXPECT_EQ(link.m_rxBuf[0], std::uint8_t(CBoxLink::RX_BUFFER_SIZE));
}

TEST_F(BoxLinkTest, WritesFailWithoutAnOpenBox)
{
    EXPECT_FALSE(link.WriteByte(CMD_BOX_VERSION));
    EXPECT_FALSE(link.WaitReply(1, 5));
    EXPECT_FALSE(link.IdentifyBootloader());
    // Shows that the identify command was not sent either: the calls above fail before anything
    // reaches the box.
    EXPECT_EQ(box.WriteCount(), 0u);
}

class BootloaderLinkTest : public BoxLinkTest {
protected:
    void SetUp() override
    {
        // A reconnection attempt takes about 100 ms, so with a restart of 250 ms the link has to
        // try more than once before the box is back.
        box.Config().restartMs = 250;
        ASSERT_TRUE(link.OpenBox());
    }
};

TEST_F(BootloaderLinkTest, JumpReconnectsToTheIdentifiedBootloader)
{
    const UsbHandle before = link.m_hDevice;
    ASSERT_TRUE(link.JumpToBootloader());
    EXPECT_TRUE(box.InBootloader());
    // The box leaves the bus when it restarts, so the old handle is of no more use and a new one
    // must have been opened.
    EXPECT_NE(link.m_hDevice.load(), before);
    EXPECT_EQ(link.m_bootInfo.signaturePage, BOOTLOADER_SIGNATURE_PAGE);
    const auto writes = box.Transcript();
    ASSERT_FALSE(writes.empty());
    // Only the two ends are compared, since the number of identify commands between them depends
    // on how many attempts were needed.
    EXPECT_EQ(writes.front(), std::vector<std::uint8_t>(CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end()));
    EXPECT_EQ(writes.back(), std::vector<std::uint8_t>{CMD_IDENTIFY});
}

TEST_F(BootloaderLinkTest, IdentifyReadShortIsRecoveredByTheNextReconnection)
{
    // The jump is write 1 and the first identify write 2: its answer is read
    // one byte short, which leaves a stray byte that must not shift the
    // answers of the later attempts.
    box.InjectFault({EFault::ShortRead, box.WriteCount() + 2});
    ASSERT_TRUE(link.JumpToBootloader());
    EXPECT_EQ(link.m_bootInfo.signaturePage, BOOTLOADER_SIGNATURE_PAGE);
}

TEST_F(BootloaderLinkTest, UnwritableJumpGivesUpAtOnceAndKeepsTheBoxOpen)
{
    const UsbHandle before = link.m_hDevice;
    box.InjectFault({EFault::WriteError, box.WriteCount() + 1});
    EXPECT_FALSE(link.JumpToBootloader());
    // The box never got the jump and so did not restart; its handle is still good and must not be
    // closed.
    EXPECT_EQ(link.m_hDevice.load(), before);
    // The failed write is counted too, so 1 means that the jump was not repeated and no identify
    // followed it.
    EXPECT_EQ(box.WriteCount(), 1u);
}

TEST_F(BootloaderLinkTest, BoxThatNeverComesBackFailsAfterThirtyAttempts)
{
    // Far longer than the 3 s that thirty attempts of 100 ms take, so the box is absent for all of
    // them.
    box.Config().restartMs = 60'000;
    const std::uint64_t start = clock.NowMicros();
    EXPECT_FALSE(link.JumpToBootloader());
    EXPECT_FALSE(link.IsOpen());
    const std::uint64_t spent = clock.NowMicros() - start;
    EXPECT_GE(spent, 30u * 100'000u);
    // One attempt more would reach 3.1 s and fail here.
    EXPECT_LT(spent, 31u * 100'000u);
}

TEST_F(BootloaderLinkTest, IdentifyOfTheApplicationTimesOutAfter100Ms)
{
    const std::uint32_t start = clock.GetTickCount();
    EXPECT_FALSE(link.IdentifyBootloader());
    const std::uint32_t spent = clock.GetTickCount() - start;
    EXPECT_GE(spent, 100u);
    // The tick counts whole milliseconds, so a wait of 100 ms may show as 101.
    EXPECT_LE(spent, 101u);
    EXPECT_EQ(link.m_bootInfo.signaturePage, 0);
}

TEST_F(BootloaderLinkTest, IdentifyLimitHoldsAcrossTheTickWrap)
{
    // The tick wraps to 0 in the middle of the 100 ms wait. A wait begun at 0xFFFFFFD7 ends at
    // tick 59, and the unsigned difference 59 - 0xFFFFFFD7 is still 100, so the limit has to be
    // measured as a difference and not against an end time.
    CVirtualClock wrapping(0xFFFFFFFFu - 40);
    CEmulatedBox appBox(wrapping);
    CBoxLink appLink(appBox, wrapping);
    ASSERT_TRUE(appLink.OpenBox());
    const std::uint64_t start = wrapping.NowMicros();
    EXPECT_FALSE(appLink.IdentifyBootloader());
    EXPECT_LT(wrapping.NowMicros() - start, 102'000u);
}

TEST_F(BootloaderLinkTest, WrongIdentityKeepsTheEarlierSignaturePage)
{
    ASSERT_TRUE(link.JumpToBootloader());
    // From here the box answers with a byte of its identity changed, so the link must refuse it as
    // a bootloader.
    box.Config().identifyReply[1] = 0x0D;
    // A marker set by hand: it would show both a page taken from the refused answer and a page
    // reset to 0.
    link.m_bootInfo.signaturePage = 7;
    EXPECT_FALSE(link.IdentifyBootloader());
    EXPECT_EQ(link.m_bootInfo.signaturePage, 7);
}

// The recovery sends the jump to boxes that do not answer the version query,
// which includes boxes already sitting in their bootloader, perhaps with the
// flash keys still set by an update that broke off. There the jump must be
// noise: no frame of the page bootloader, no wasted reconnection, and the old
// image still starts on CMD_DONE.
TEST(JumpInBootloaderTest, JumpToABoxInItsBootloaderChangesNothing)
{
    CVirtualClock clock;
    SEmulatedBoxConfig config;
    config.startInBootloader = true;
    CEmulatedBox box(clock, config);
    std::vector<std::uint8_t> oldImage(FLASH_IMAGE_SIZE, 0x5A);
    // Apart from this signature the image is one value throughout, so an erased page or a stray
    // write shows when the flash is compared below.
    std::copy(VALIDATION_SIGNATURE.begin(), VALIDATION_SIGNATURE.end(),
              oldImage.begin() + BOOTLOADER_SIGNATURE_PAGE * FLASH_PAGE_SIZE + SIGNATURE_OFFSET_IN_PAGE);
    box.SetBoxFlash(oldImage);
    CBoxLink link(box, clock);
    ASSERT_TRUE(link.OpenBox());
    ASSERT_TRUE(link.WriteAll({CMD_SET_FLASH_KEYS, FLASH_KEY0, FLASH_KEY1}));
    // Takes the acknowledgement of the keys out of the queue, so that it cannot be mistaken for an
    // answer to the identify.
    ASSERT_TRUE(link.WaitReply(1, 100));
    // Taken after the keys were sent, and used below as an index into the transcript, so that the
    // comparison starts with the jump.
    const std::uint64_t before = box.WriteCount();

    ASSERT_TRUE(link.JumpToBootloader());

    const auto writes = box.Transcript();
    const std::vector<std::vector<std::uint8_t>> jumpWrites(writes.begin() + std::ptrdiff_t(before), writes.end());
    EXPECT_EQ(jumpWrites,
              (std::vector<std::vector<std::uint8_t>>{{CMD_BOX_JUMP.begin(), CMD_BOX_JUMP.end()}, {CMD_IDENTIFY}}))
        << "the first reconnection must find the bootloader";
    EXPECT_EQ(box.BoxFlash(), oldImage);

    ASSERT_TRUE(link.WriteByte(CMD_DONE));
    // One millisecond past the restart, so that the box has had time to come back before it is
    // looked at.
    clock.Sleep(box.Config().restartMs + 1);
    EXPECT_TRUE(box.IsPresent());
    EXPECT_FALSE(box.InBootloader()) << "the old image did not start";
}

// The bootloader's identify answer is awaited on the tick, like its page
// acknowledgements, by the link's one wait: it blocks between polls instead
// of querying the device again and again for 100 ms.
class IdentifyWaitTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t LIMIT_MICROS = 100'000;

    // Sets the handle directly instead of opening, so that the calls counted by Queries() are
    // those of the identify alone.
    void SetUp() override { link.m_hDevice = CScriptedUsb::HANDLE; }
    std::size_t Queries() const
    {
        return std::size_t(std::count_if(usb.Calls().begin(), usb.Calls().end(),
                                         [](const SCall& call) { return call.kind == ECall::Query; }));
    }

    CVirtualClock clock;
    CScriptedUsb usb{clock};
    CBoxLink link{usb, clock};
};

TEST_F(IdentifyWaitTest, SilenceCostsTwoQueriesAndTheWholeLimit)
{
    usb.QueueAnswer({});
    EXPECT_FALSE(link.IdentifyBootloader());
    EXPECT_EQ(Queries(), 2u) << "one query at the start, one at the limit";
    // The whole limit was slept through, not spent on polling.
    EXPECT_EQ(clock.SleptMicros(), LIMIT_MICROS);
}

TEST_F(IdentifyWaitTest, AnswerIsTakenWhenItsLastByteArrives)
{
    const std::vector<std::uint8_t> id(IDENTIFY_REPLY_SIZE - 1, 0x00);
    usb.QueueAnswer({{300, {BOOTLOADER_ID0, BOOTLOADER_ID1}}, {40'000, id}});
    EXPECT_TRUE(link.IdentifyBootloader());
    EXPECT_EQ(Queries(), 2u);
    EXPECT_GE(clock.NowMicros(), 40'000u);
    EXPECT_LT(clock.NowMicros(), 40'100u);
    EXPECT_EQ(link.m_bootInfo.signaturePage, BOOTLOADER_SIGNATURE_PAGE);
}

TEST_F(IdentifyWaitTest, FailedQueryEndsTheIdentifyAtOnce)
{
    usb.QueueAnswer({{300, {BOOTLOADER_ID0, BOOTLOADER_ID1, 0x10, 0x01, 0x00, 0x00, 0x00, 0x3E, 0x00}}});
    // A complete answer is on its way for 300 µs, so the failed query is what ends the identify;
    // without the fault the wait would go on to receive it.
    usb.FailQueriesAfterWrite(1, 1);
    EXPECT_FALSE(link.IdentifyBootloader());
    EXPECT_EQ(Queries(), 1u);
    // No sleep at all: the error is not retried until the limit.
    EXPECT_EQ(clock.SleptMicros(), 0u);
}

} // namespace
} // namespace quarn::test
