// quarn-flash as installed, with its libusb backend, against the box at the
// kernel interface: umockdev's preload library in the command's process
// reaches this test's harness through the testbed's sockets. A sample vx file
// must end loaded with exit status 0 and the ESC holding every frame; a
// damaged one must be refused with the window's text before anything reaches
// the ESC; a line that the ESC's loader refuses fails the update, and
// quarn-flash does not blame an emulated loader for it: to the program this
// is a real box.

#include "QuarnFlashProcess.h"
#include "UsbfsBox.h"

#include "emulator/EmulatedBox.h"
#include "emulator/TempFolder.h"
#include "emulator/UpdateFileWriter.h"
#include "link/Clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::test;

namespace {

constexpr int EXIT_REFUSED = 5;
constexpr int EXIT_FAILED = 6;

std::string LastLine(const std::string& text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::size_t LinesOf(const std::string& path)
{
    std::ifstream file(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line);)
        ++lines;
    return lines;
}

class QuarnFlashOverUsbfsTest : public ::testing::Test {
protected:
    CRealClock m_clock;
    CEmulatedBox m_box{m_clock};
    CTempFolder m_folder{"quarn-flash-usbfs"};
};

TEST_F(QuarnFlashOverUsbfsTest, SampleVxFileEndsLoadedThroughLibUsb)
{
    CUsbfsBox harness(m_box, m_clock);
    if (!harness.Active())
        GTEST_SKIP() << harness.Problem();
    const std::string sample = QUARN_SAMPLES_DIR "/esc-demo.vx";
    const SFlashRun run = RunQuarnFlash({"--esc", sample}, m_folder);
    EXPECT_EQ(run.status, 0) << run.output;
    // The window's closing text, and the time the update took.
    EXPECT_EQ(LastLine(run.output).rfind("Successfully Loaded File (", 0), 0u) << run.output;
    EXPECT_TRUE(m_box.EscErased());
    EXPECT_EQ(m_box.EscFlash().size(), LinesOf(sample));
}

TEST_F(QuarnFlashOverUsbfsTest, DamagedVxFileIsRefusedBeforeTheEscHearsOfIt)
{
    CUsbfsBox harness(m_box, m_clock);
    if (!harness.Active())
        GTEST_SKIP() << harness.Problem();
    const std::string damaged = m_folder.WriteFile("damaged.vx", std::string(":0102\n:01G2\n"));
    const SFlashRun run = RunQuarnFlash({"--esc", damaged}, m_folder);
    EXPECT_EQ(run.status, EXIT_REFUSED) << run.output;
    // Refused before the box is opened, with the line and what is wrong.
    EXPECT_NE(run.output.find("damaged.vx:2: 'G' in column 4 is no upper-case hex digit\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(m_box.WriteCount(), 0u);
    EXPECT_FALSE(m_box.EscErased());
    EXPECT_TRUE(m_box.EscFlash().empty());
}

TEST_F(QuarnFlashOverUsbfsTest, RefusedLineFailsWithoutATalkOfAnEmulatedLoader)
{
    CUsbfsBox harness(m_box, m_clock);
    if (!harness.Active())
        GTEST_SKIP() << harness.Problem();
    std::vector<std::vector<std::uint8_t>> frames = VxImage({{0x01, 0x02}, {0x03, 0x04}});
    frames[1].back() ^= 0x01;
    const std::string file = m_folder.WriteFile("bad-checksum.vx", VxText(frames));
    const SFlashRun run = RunQuarnFlash({"--esc", file}, m_folder);
    EXPECT_EQ(run.status, EXIT_FAILED) << run.output;
    EXPECT_NE(run.output.find(" Update Error: Data receive error!"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("--esc-loader"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("emulated"), std::string::npos) << run.output;
    ASSERT_TRUE(m_box.EscRefusal());
    EXPECT_EQ(m_box.EscRefusal()->frame, 2u);
}

} // namespace
