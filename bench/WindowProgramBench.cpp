/*
 * Spawns a Qt program with its standard error on a pipe, reads that pipe until the run time is
 * over, then ends the program and collects its peak memory. ChildEnvironment selects the
 * off-screen platform and turns on the painting log, in which Drain looks for its mark. Drain runs
 * twice, before and after SIGTERM, on the same text buffer and the same SWindowRun, so a paint
 * seen in either pass counts.
 */
#include "WindowProgramBench.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quarn::bench {

namespace {

constexpr char FIRST_PAINT_MARK[] = "qt.widgets.painting: Flushing top level";
constexpr int POLL_SLICE_MS = 20;
constexpr auto STOP_LIMIT = std::chrono::seconds(2);

// Both variables are dropped from the inherited list before they are added, so that each appears
// once and no outer setting can win. The = in the prefix lets longer names such as
// QT_QPA_PLATFORMTHEME through.
std::vector<std::string> ChildEnvironment()
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("QT_QPA_PLATFORM=", 0) != 0 && text.rfind("QT_LOGGING_RULES=", 0) != 0)
            env.push_back(text);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QT_LOGGING_RULES=qt.widgets.painting=true");
    return env;
}

// Reads what the program writes to its error output until `deadline` or
// until it closes it, and notes when the first paint ended. Reading on keeps
// the program from blocking on a full pipe.
void Drain(int fd, std::string& pending, std::chrono::steady_clock::time_point start,
           std::chrono::steady_clock::time_point deadline, SWindowRun& run)
{
    char buffer[4096];
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, int(std::min<long long>(left.count(), POLL_SLICE_MS))) <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (run.firstPaintMs)
            continue;
        pending.append(buffer, std::size_t(got));
        // The mark may be split between two reads, so the tail of the text is kept, one byte
        // longer than the mark; the rest is dropped to keep the buffer small.
        if (pending.find(FIRST_PAINT_MARK) != std::string::npos)
            run.firstPaintMs = std::chrono::duration<double, std::milli>(now - start).count();
        else if (pending.size() > sizeof FIRST_PAINT_MARK)
            pending.erase(0, pending.size() - sizeof FIRST_PAINT_MARK);
    }
}

} // namespace

std::optional<SWindowRun> MeasureWindowProgram(const std::string& program, double seconds)
{
    if (::access(program.c_str(), X_OK) != 0)
        return std::nullopt;

    int pipeFds[2];
    // Close-on-exec keeps both ends out of the program; only the duplicate made as its standard
    // error survives there.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return SWindowRun{};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    // envp points into these strings, so env must be complete before it is filled and must live
    // until the spawn returns.
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programArg = program;
    char* argv[] = {programArg.data(), nullptr};

    SWindowRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    run.started = true;

    std::string pending;
    Drain(pipeFds[0], pending, start,
          start
              + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)),
          run);
    ::kill(pid, SIGTERM);
    Drain(pipeFds[0], pending, start, std::chrono::steady_clock::now() + STOP_LIMIT, run);
    ::close(pipeFds[0]);

    // A program still running here, for which WNOHANG gives 0, is killed and then waited for, so
    // that usage is filled in either way.
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    // Linux gives ru_maxrss in KB: 81920 becomes 80.0.
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    return run;
}

} // namespace quarn::bench
