// One child process: started by fork and exec, collected by a blocking wait.
#pragma once

#include "launcher/command_line.h"

namespace launcher {

class Process {
 public:
  // Starts the command line's program with argument 0 = the program path,
  // then the arguments. The program is executed by exactly that path: no
  // search of PATH and no shell for files that are not programs; when it
  // cannot be executed (missing, not executable, a directory, bad format)
  // the child ends with status 127 and exec_error() says why. True when the
  // child was created, false (after the ERROR log line "fork") when fork
  // failed. Returns once the child runs the program or has failed to. Call
  // once.
  bool launch(const CommandLine& command_line);

  // Blocks until the launched child ends, resuming after signals, and sets
  // exit_code(): the child's exit status 0..255, or -1 when it was ended by
  // a signal (term_signal()). -1 at once when no child was started (never
  // launched, or fork failed) or it was already collected; no other child
  // is ever collected.
  void wait();

  // The child's process id: 0 before launch, -1 after a failed fork.
  int pid() const { return pid_; }
  // 0 until wait() has set it.
  int exit_code() const { return exit_code_; }
  // The errno of the child's failed exec (ENOENT, EACCES, ENOEXEC...); 0 when
  // the program started or no child was created.
  int exec_error() const { return exec_error_; }
  // The signal that ended the child; 0 when it exited or wait() has not
  // collected it.
  int term_signal() const { return term_signal_; }

 private:
  int pid_ = 0;
  int exit_code_ = 0;
  int exec_error_ = 0;
  int term_signal_ = 0;
};

}  // namespace launcher
