#include "launcher/process_posix.h"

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

  pid_ = fork();
  if (pid_ < 0) {
    LOG(ERROR) << "fork";
    return false;
  }
  if (pid_ == 0) {
    // execv rather than execvp: glibc's execvp feeds a file that fails with
    // ENOEXEC to /bin/sh, which would run a damaged worker as a script.
    execv(argv[0], argv.data());
    // _exit rather than exit: the child must neither flush the stdio buffers
    // it copied from the parent nor run the parent's static destructors.
    _exit(127);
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
  if (result < 0 || (status & 0x7f) != 0) {
    // No such child, or it was ended by a signal.
    exit_code_ = -1;
  } else {
    exit_code_ = (status >> 8) & 0xff;
  }
}

}  // namespace launcher
