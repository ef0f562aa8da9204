#pragma once
// Update files are read only when they are regular files. A file dialog also
// offers FIFOs, whose open blocks until some writer comes, devices such as
// /dev/zero, which never end, folders and sockets: any of them would hang the
// worker or feed the device garbage. Opening never blocks.

#include <string>

namespace quarn {

// A read-only descriptor of `path`, or -1 when it cannot be opened or is not
// a regular file. After -1, errno holds the system's reason (ENOENT, EACCES,
// ...), or 0 for something that opened but is no regular file.
int OpenRegularFile(const std::string& path);

} // namespace quarn
