// quarn-flash as installed, with its libusb backend, against the box at the
// kernel interface: umockdev's preload library in the command's process
// reaches this test's harness through the testbed's sockets. A sample vx file
// must end loaded with exit status 0 and the ESC holding every frame; a
// damaged one must be refused with the window's text before anything reaches
// the ESC.

#include "UsbfsBox.h"

#include "emulator/EmulatedBox.h"
#include "emulator/TempFolder.h"
#include "link/Clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using namespace quarn;
using namespace quarn::test;

namespace {

constexpr int EXIT_REFUSED = 5;

struct SFlashRun {
    int status = -1;
    std::string output;
};

// Runs quarn-flash with `arguments`, the preload library in its environment,
// and collects what it printed.
SFlashRun RunQuarnFlash(const std::vector<std::string>& arguments, const CTempFolder& folder)
{
    const std::string outputPath = folder.PathOf("quarn-flash.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    std::vector<std::string> words = {QUARN_FLASH_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment = {std::string("LD_PRELOAD=") + QUARN_UMOCKDEV_PRELOAD,
                                            // Under ASan the runtime comes after the preload library.
                                            "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0)
            environment.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    SFlashRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    std::ifstream output(outputPath);
    std::ostringstream text;
    text << output.rdbuf();
    run.output = text.str();
    return run;
}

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
    EXPECT_EQ(LastLine(run.output), "Successfully Loaded File") << run.output;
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
    EXPECT_NE(run.output.find("Update Error: Update file format error!"), std::string::npos) << run.output;
    EXPECT_FALSE(m_box.EscErased());
    EXPECT_TRUE(m_box.EscFlash().empty());
}

} // namespace
