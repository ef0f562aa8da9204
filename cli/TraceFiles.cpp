/*
 * Loads a recorded USB trace into memory and parses it for a replay, and separately checks a path
 * before a new trace goes there. Both report a refusal as text without the path.
 */
#include "TraceFiles.h"

#include "Utf8Console.h"

#include "link/trace/ReplayUsb.h"
#include "update/FileInMemory.h"

#include <cstring>
#include <filesystem>
#include <sstream>

namespace quarn {

std::optional<std::vector<SUsbTraceEvent>> ReadTraceFile(const std::string& path, std::string& error)
{
    const SFileInMemory file = ReadFileInMemory(path, MAX_TRACE_FILE_SIZE);
    if (file.result == EFileRead::TooLarge) {
        error = "larger than " + std::to_string(MAX_TRACE_FILE_SIZE / (1024 * 1024))
            + " MB, far more than any recorded run";
        return std::nullopt;
    }
    if (file.result != EFileRead::Read) {
        // A systemError of 0 means no system call failed, so the file's kind is the reason given.
        error = file.systemError != 0 ? std::strerror(file.systemError) : "not a regular file";
        return std::nullopt;
    }
    // Parses the bytes already read, so the size limit holds for what is parsed.
    std::istringstream in(std::string(file.bytes.begin(), file.bytes.end()));
    std::vector<SUsbTraceEvent> events;
    if (!ReadUsbTrace(in, events, error))
        return std::nullopt;
    if (events.empty()) {
        error = "it holds no call of the USB trace";
        return std::nullopt;
    }
    return events;
}

std::string TracePathRefusal(const std::string& path)
{
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(Utf8Path(path), failure);
    // The type is tested before the error code, because a missing file may set that code too and
    // is still acceptable here.
    if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::regular)
        return {};
    if (failure)
        return failure.message();
    return "not a regular file";
}

} // namespace quarn
