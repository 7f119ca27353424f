#include "launcher/process_posix.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/logging.h"

namespace launcher {
namespace {

// The errno a child wrote before ending, or 0 at end of file: the exec
// succeeded and closed the child's end of the pipe.
int read_exec_error(int fd) {
  int error = 0;
  char* into = reinterpret_cast<char*>(&error);
  size_t got = 0;
  while (got < sizeof(error)) {
    const ssize_t n = read(fd, into + got, sizeof(error) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
  }
  return error;
}

}  // namespace

bool Process::launch(const CommandLine& command_line) {
  // The child may only make async-signal-safe calls between fork and exec,
  // so its argument vector is complete before the fork.
  const std::string program = command_line.program();
  std::vector<std::string> arguments = command_line.arguments();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Whatever this process has buffered must reach the terminal before the
  // child's output.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);

  // A status of 127 cannot tell a failed exec from a program that exits
  // with 127, so the child sends the exec's errno through this pipe. A
  // successful exec closes the write end (close-on-exec) and the parent
  // reads end of file. Without the pipe the start is still made, unexplained.
  int report[2] = {-1, -1};
  const bool reporting = pipe2(report, O_CLOEXEC) == 0;

  pid_ = fork();
  if (pid_ < 0) {
    if (reporting) {
      close(report[0]);
      close(report[1]);
    }
    LOG(ERROR) << "fork";
    return false;
  }
  if (pid_ == 0) {
    // execv rather than execvp: glibc's execvp feeds a file that fails with
    // ENOEXEC to /bin/sh, which would run a damaged worker as a script.
    execv(argv[0], argv.data());
    const int error = errno;
    if (reporting) {
      [[maybe_unused]] const ssize_t ignored = write(report[1], &error, sizeof(error));
    }
    // _exit rather than exit: the child must neither flush the stdio buffers
    // it copied from the parent nor run the parent's static destructors.
    _exit(127);
  }
  if (reporting) {
    close(report[1]);
    exec_error_ = read_exec_error(report[0]);
    close(report[0]);
  }
  return true;
}

void Process::wait() {
  // waitpid(0) or waitpid(-1) would collect some other child of this process.
  if (pid_ <= 0) {
    exit_code_ = -1;
    return;
  }
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // No such child: never started, or already collected.
    exit_code_ = -1;
  } else if (WIFSIGNALED(status)) {
    exit_code_ = -1;
    term_signal_ = WTERMSIG(status);
  } else {
    exit_code_ = (status >> 8) & 0xff;
  }
}

}  // namespace launcher
