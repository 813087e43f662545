#pragma once
// Runs the vantor-cli binary of this build and captures what it prints.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_cli {

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadFd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// stdout comes through a pipe; stderr goes to an unlinked temporary file so that neither
// stream can fill up and block the child.
inline CliResult RunCli(const std::vector<std::string>& args) {
    CliResult result;
    int outPipe[2];
    if (::pipe(outPipe) != 0) return result;
    char errName[] = "/tmp/vantor-cli-err-XXXXXX";
    const int errFd = ::mkstemp(errName);
    if (errFd < 0) return result;
    ::unlink(errName);

    const std::string binary = VANTOR_BIN_DIR "/vantor-cli";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errFd, 2);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    result.out = ReadFd(outPipe[0]);
    ::close(outPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(errFd, 0, SEEK_SET);
    result.err = ReadFd(errFd);
    ::close(errFd);
    return result;
}

}  // namespace testing_cli
