/*
 * Starts real child processes, mostly small /bin/sh scripts, and checks what a Process reports
 * once its child has ended. Most tests go through shell(), which wraps a script as a command line,
 * and run(), which launches, waits and hands back the finished Process so that its exit code,
 * signal and exec error can be read. The tests at the end call launch and wait themselves, because
 * there the order of calls, or the lack of a child, is the point.
 */
#include "launcher/process_posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_directory.h"

namespace launcher {
namespace {

using testing_support::read_file;
using testing_support::TempDirectory;
using testing_support::write_file;

// A launched and collected process.
Process run(const CommandLine& command_line) {
  Process process;
  // ASSERT_* cannot be used in a function that returns a value, so a failed launch is noted and
  // the wait still runs. Programs that cannot be executed come through here too: launch is
  // expected to succeed for them, and the failure shows only after wait.
  EXPECT_TRUE(process.launch(command_line));
  EXPECT_GT(process.pid(), 0);
  process.wait();
  return process;
}

CommandLine shell(const std::string& script) {
  CommandLine command_line(base::FilePath("/bin/sh"));
  command_line.append_switch("-c", script);
  return command_line;
}

TEST(ProcessTest, ExitStatusOrMinusOneAndTheSignal) {
  const struct {
    const char* script;
    int exit_code;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      // The program's own 127 is no failed start.
      {"exit 127", 127, 0},
      {"kill -9 $$", -1, SIGKILL},
      {"kill -TERM $$", -1, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Process process = run(shell(c.script));
    EXPECT_EQ(process.exit_code(), c.exit_code);
    EXPECT_EQ(process.term_signal(), c.signal);
    // Zero here is what tells a script's own exit 127 from a program that could not be started.
    EXPECT_EQ(process.exec_error(), 0);
  }
}

TEST(ProcessTest, ChildGetsProgramPathThenExactlyTheArguments) {
  TempDirectory dir;
  const auto script = dir.path() / "record";
  // Each value gets its own bracketed line, so an empty argument shows as [] and blanks inside one
  // stay visible. The record lands beside the script, as $0 is the script's path.
  write_file(script, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"[$a]\"; done > \"$0.out\"\n",
             0755);
  std::string first = "[";
  first += script.string();
  first += "]\n";
  // The second list holds values that a shell would split, drop or expand; each has to arrive as
  // one unchanged argument.
  const struct {
    std::vector<std::string> arguments;
    std::string recorded;
  } cases[] = {
      {{}, first},
      {{"--argv0", "a b", "", "x=y", "*"}, first + "[--argv0]\n[a b]\n[]\n[x=y]\n[*]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    CommandLine command_line(base::FilePath(script.string()));
    for (const std::string& argument : c.arguments) command_line.append_argument(argument);
    EXPECT_EQ(run(command_line).exit_code(), 0);
    EXPECT_EQ(read_file(script.string() + ".out"), c.recorded);
  }
}

TEST(ProcessTest, ProgramThatCannotBeExecutedEndsWith127AndSaysWhy) {
  TempDirectory dir;
  write_file(dir.path() / "not_executable", "#!/bin/sh\nexit 0\n", 0644);
  // Executable but no program: a shell fallback would run it and give 7.
  write_file(dir.path() / "not_a_program", "exit 7\n", 0755);
  const struct {
    std::string program;
    int error;
  } cases[] = {
      {(dir.path() / "missing").string(), ENOENT},
      {(dir.path() / "not_executable").string(), EACCES},
      {(dir.path() / "not_a_program").string(), ENOEXEC},
      {dir.path().string(), EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const Process process = run(CommandLine(base::FilePath(c.program)));
    EXPECT_EQ(process.exit_code(), 127);
    EXPECT_EQ(process.exec_error(), c.error);
    EXPECT_EQ(process.term_signal(), 0);
  }
}

TEST(ProcessTest, ProgramWithoutDirectoryIsNotSearchedOnPath) {
  // A search on PATH would find sh, so ENOENT shows that the name was taken as a relative path.
  const Process process = run(CommandLine(base::FilePath("sh")));
  EXPECT_EQ(process.exit_code(), 127);
  EXPECT_EQ(process.exec_error(), ENOENT);
}

TEST(ProcessTest, FailedExecDoesNotFlushTheParentsBuffers) {
  TempDirectory dir;
  const auto path = dir.path() / "buffered";
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("once", file);  // still in the buffer the child inherits
  // If the child flushed its inherited copy of the buffer on its way out, the file would end up as
  // "onceonce" after the fclose below.
  EXPECT_EQ(run(CommandLine(base::FilePath("/nonexistent/program"))).exit_code(), 127);
  std::fclose(file);
  EXPECT_EQ(read_file(path), "once");
}

TEST(ProcessTest, WaitWithoutAChildOfItsOwnCollectsNothing) {
  // Another child of this process, which a wait for "any child" would take.
  pid_t other = 0;
  const char* argv[] = {"/bin/sh", "-c", "exit 9", nullptr};
  ASSERT_EQ(posix_spawn(&other, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);

  Process never_launched;
  never_launched.wait();
  EXPECT_EQ(never_launched.exit_code(), -1);

  int status = 0;
  // Had the wait above taken this child, waitpid would return -1 here instead of its pid.
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 9);
}

TEST(ProcessTest, SecondWaitFindsNoChild) {
  Process process;
  ASSERT_TRUE(process.launch(shell("exit 5")));
  process.wait();
  EXPECT_EQ(process.exit_code(), 5);
  // The second wait replaces the 5 with -1, so an exit code has to be read before waiting again.
  process.wait();
  EXPECT_EQ(process.exit_code(), -1);
}

}  // namespace
}  // namespace launcher
