#pragma once
// The trace files of --trace and --replay, taken as the update files are: a
// path that is no regular file (a FIFO, whose open would block before Ctrl+C
// is caught, a device such as /dev/zero that never ends, a folder) is
// refused, and so is a trace to replay beyond a size that no recorded run
// reaches, before a byte of it is read. Each refusal names the file and why.

#include "link/trace/UsbTraceEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// A box update traced with every poll of its replies stays below a few MB.
constexpr std::uint64_t MAX_TRACE_FILE_SIZE = 64 * 1024 * 1024;

// The calls recorded in the trace `path`; nothing, with `error` saying why,
// when it cannot be read, is too large, holds a line that is not a call, or
// holds no call at all.
std::optional<std::vector<SUsbTraceEvent>> ReadTraceFile(const std::string& path, std::string& error);

// Empty when `path` may take a new trace: it is a regular file or does not
// exist yet. Else why not, to follow the path in a refusal.
std::string TracePathRefusal(const std::string& path);

} // namespace quarn
