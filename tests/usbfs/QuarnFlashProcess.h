#pragma once
// quarn-flash as a child process of a test, with umockdev's preload library
// in its environment, so that it reaches the test's harness through the
// testbed's sockets. What it prints goes to a file in the test's folder.

#include "emulator/TempFolder.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace quarn::test {

struct SFlashRun {
    int status = -1; // exit status; -1 when it did not exit by itself
    int signal = 0;  // the signal that ended it
    std::string output;
};

class CQuarnFlashProcess {
public:
    // Starts quarn-flash with `arguments`; Started() tells whether it runs.
    // It may not open the device node `refusedNode` ("/dev/bus/usb/001/002"),
    // as a user whom its permissions leave out.
    CQuarnFlashProcess(const std::vector<std::string>& arguments, const CTempFolder& folder,
                       const std::string& refusedNode = {});
    // Kills a process that is still running, and waits for it.
    ~CQuarnFlashProcess();
    CQuarnFlashProcess(const CQuarnFlashProcess&) = delete;
    CQuarnFlashProcess& operator=(const CQuarnFlashProcess&) = delete;

    bool Started() const { return m_nPid > 0; }
    // Ends it at once, as `kill -9` does.
    void Kill();
    // Waits for its end and collects what it printed.
    SFlashRun Wait();

private:
    std::string m_outputPath;
    pid_t m_nPid = -1;
};

// Runs quarn-flash to its end.
SFlashRun RunQuarnFlash(const std::vector<std::string>& arguments, const CTempFolder& folder,
                        const std::string& refusedNode = {});

} // namespace quarn::test
