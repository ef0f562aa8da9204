/*
 * Builds the argument list, environment and output redirection for a child, starts it with
 * posix_spawn, and later reaps it and reads back its output file. The process id carries the
 * state: it is positive from a successful spawn until Wait() has reaped the child, and Kill() and
 * Wait() do nothing otherwise. The output path is fixed per folder and truncated at each start, so
 * two children running at once need separate folders.
 */
#include "QuarnFlashProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace quarn::test {

CQuarnFlashProcess::CQuarnFlashProcess(const std::vector<std::string>& arguments, const CTempFolder& folder,
                                       const std::string& refusedNode)
    : m_outputPath(folder.PathOf("quarn-flash.out"))
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open: stderr then shares stdout's file description and offset, so neither
    // overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    std::vector<std::string> words = {QUARN_FLASH_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of words, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The refusing library goes first, so that the node's open reaches it before umockdev's.
    const std::string preload
        = refusedNode.empty() ? QUARN_UMOCKDEV_PRELOAD : QUARN_REFUSED_NODE_PRELOAD ":" QUARN_UMOCKDEV_PRELOAD;
    std::vector<std::string> environment = {"LD_PRELOAD=" + preload,
                                            // Under ASan the runtime comes after the preload library.
                                            "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!refusedNode.empty())
        environment.push_back("QUARN_REFUSED_NODE=" + refusedNode);
    // The test's own values of the two variables set above are dropped, so that each appears once.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0)
            environment.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // On failure m_nPid stays -1, which Started() reports as false.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        m_nPid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

CQuarnFlashProcess::~CQuarnFlashProcess()
{
    if (m_nPid > 0) {
        Kill();
        Wait();
    }
}

void CQuarnFlashProcess::Kill()
{
    if (m_nPid > 0)
        kill(m_nPid, SIGKILL);
}

SFlashRun CQuarnFlashProcess::Wait()
{
    SFlashRun run;
    if (m_nPid <= 0)
        return run;
    int status = 0;
    if (waitpid(m_nPid, &status, 0) == m_nPid) {
        if (WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
    }
    // Forgets the reaped id, so that a later Kill() cannot signal an unrelated process that was
    // given the same number.
    m_nPid = -1;
    std::ifstream output(m_outputPath);
    std::ostringstream text;
    text << output.rdbuf();
    run.output = text.str();
    return run;
}

SFlashRun RunQuarnFlash(const std::vector<std::string>& arguments, const CTempFolder& folder,
                        const std::string& refusedNode)
{
    return CQuarnFlashProcess(arguments, folder, refusedNode).Wait();
}

} // namespace quarn::test
