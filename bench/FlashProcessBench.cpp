/*
 * Runs the given program as a child process and measures it from outside, by wall time and peak
 * memory, and from inside, by the trace file it writes. Both measurements go through RunProgram,
 * which reports how the child ended and leaves it to the caller to judge the exit status. The
 * first-frame figure pairs the median of several short runs with stamps found by walking the trace
 * in order: handshake, erase, next write. The memory figure first builds a file that nearly fills
 * the size limit, then has the program check it.
 */
#include "FlashProcessBench.h"

#include "emulator/UpdateFileWriter.h"
#include "link/Protocol.h"
#include "link/trace/UsbTraceEvent.h"
#include "update/FileInMemory.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace quarn::bench {

namespace {

constexpr int START_UP_RUNS = 5;
constexpr std::uint32_t FIRST_FRAME_FRAMES = 16;
constexpr std::uint32_t FRAME_DATA_BYTES = 32;
constexpr std::uint32_t CHECK_DATA_BYTES = 32;

struct SProcessRun {
    bool ran = false;
    int status = -1;
    double wallMs = 0;
    double peakMb = 0;
};

// Runs `arguments` (the program first) with its output thrown away.
SProcessRun RunProgram(std::vector<std::string> arguments)
{
    SProcessRun run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The pointers lead into the strings of `arguments`, taken by value so that they are writable
    // and live until the spawn. The null pointer ends the list, as posix_spawn requires.
    argv.push_back(nullptr);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    // posix_spawn does not search PATH, so the program must come as a path. It returns an error
    // number directly, zero when the child was started.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    // wait4 reaps exactly this child and fills `usage` for it, so the peak of an earlier run does
    // not mix in.
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal has no exit code: it leaves `ran` false and `status` at -1.
    run.ran = WIFEXITED(status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in KB, so 20480 becomes 20.
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    return run;
}

} // namespace

SFlashFirstFrame MeasureFlashFirstFrame(const std::string& program, const CTempFolder& folder)
{
    SFlashFirstFrame result;
    std::vector<double> startUps;
    for (int i = 0; i < START_UP_RUNS; ++i) {
        const SProcessRun run = RunProgram({program, "--version"});
        if (!run.ran)
            return result;
        startUps.push_back(run.wallMs);
    }
    std::sort(startUps.begin(), startUps.end());
    // With five sorted times this is index 2, the middle one, so a single slow start does not
    // shift the figure.
    result.startUpMs = startUps[startUps.size() / 2];

    const std::string file = folder.PathOf("bench-flash-first-frame.vx");
    const std::string trace = folder.PathOf("bench-flash-first-frame.jsonl");
    WriteVxFile(file, FIRST_FRAME_FRAMES, FRAME_DATA_BYTES);
    const SProcessRun run = RunProgram({program, "--emulated", "--esc", file, "--trace", trace});
    if (!run.ran || run.status != 0)
        return result;
    std::ifstream in(trace);
    std::string line;
    std::optional<std::uint64_t> handshake;
    bool eraseWritten = false;
    while (std::getline(in, line)) {
        const std::optional<SUsbTraceEvent> event = ParseTraceLine(line);
        if (!event || event->op != EUsbOp::Write)
            continue;
        // Checked before the flag is updated below, so this is the write after the erase command.
        // The trace's stamps are in microseconds: 2500 becomes 2.5 ms.
        if (eraseWritten) {
            result.ok = handshake.has_value();
            result.handshakeMs = double(handshake.value_or(0)) / 1000.0;
            result.firstFrameMs = double(event->micros) / 1000.0;
            break;
        }
        const bool single = event->bytes.size() == 1;
        if (single && event->bytes[0] == CMD_BOOTLOADER && !handshake)
            handshake = event->micros;
        // Needs a handshake already seen, so a matching single byte written earlier does not count
        // as the erase.
        eraseWritten = single && event->bytes[0] == CMD_ERASE_FLASH && handshake;
    }
    return result;
}

std::optional<double> MeasureCheckPeakMb(const std::string& program, const CTempFolder& folder, double& fileMb)
{
    // Written line by line, so that the benchmark's own peak, which the
    // started program inherits, stays small.
    const std::string path = folder.PathOf("bench-check.vx");
    {
        // The enclosing block closes the stream, which flushes it, before the size is read and the
        // program opens the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string end = VxLine(VxEndFrame()) + "\r\n";
        std::vector<std::uint8_t> data(CHECK_DATA_BYTES);
        std::uint64_t size = 0;
        for (std::uint32_t frame = 0;; ++frame) {
            for (std::uint32_t i = 0; i < CHECK_DATA_BYTES; ++i)
                data[i] = std::uint8_t(frame * 31 + i);
            // The record address has 16 bits and wraps: frame 2047 is at 65504, and frame 2048
            // starts at 0 again.
            const std::string line = VxLine(VxDataFrame(std::uint16_t(frame * CHECK_DATA_BYTES), data)) + "\r\n";
            // Room for the end line is counted before each data line, so the finished file always
            // has its end record and does not pass the limit.
            if (size + line.size() + end.size() > MAX_UPDATE_FILE_SIZE)
                break;
            out << line;
            size += line.size();
        }
        out << end;
        if (!out)
            return std::nullopt;
    }
    fileMb = double(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    const SProcessRun run = RunProgram({program, "--check", path});
    if (!run.ran || run.status != 0)
        return std::nullopt;
    return run.peakMb;
}

} // namespace quarn::bench
