// The launcher program end to end: a copy of the built launcher and of the
// base archive in a scratch directory, with fake workers (shell scripts, so
// they also run where the launcher itself is emulated).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_directory.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDirectory;
using testing_support::write_file;
using Arguments = std::vector<std::string>;

// The suffix of the worker that the launcher starts when no "--arch" is given.
const std::string kOwn = VELTRIX_ARCH;

// The first two kinds run and then end by exit status or by signal. The other three exist under
// the worker's name but cannot be executed, each for a different reason.
enum class Worker { kExits, kKilled, kNotExecutable, kDirectory, kNotAProgram };

struct FakeWorker {
  std::string architecture;
  Worker kind = Worker::kExits;
  // Used only by kExits.
  int status = 0;
};

struct Outcome {
  // Stays -1 when the launcher could not be started or did not exit normally; no exit status can
  // equal it, as those run from 0 to 255.
  int status = -1;
  std::string out;
  std::string err;
};

// Keeps empty parts between separators but adds none after a final one: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

// The launcher, its archive and the workers share bin_, while records_ receives one file from each
// worker script that runs. Nothing else writes to records_, so a file there proves that a worker
// was started. Workers must be added before run().
class LauncherSandbox {
 public:
  explicit LauncherSandbox(bool with_archive = true) {
    // Canonical, because the launcher finds its directory through
    // /proc/self/exe, which resolves links.
    const fs::path root = fs::canonical(dir_.path());
    bin_ = root / "bin";
    records_ = root / "records";
    fs::create_directory(bin_);
    fs::create_directory(records_);
    // A copy, not a link: /proc/self/exe of a link names the original.
    fs::copy_file(VELTRIX_LAUNCHER_PATH, launcher());
    fs::permissions(launcher(), fs::perms::owner_all, fs::perm_options::add);
    if (with_archive) fs::copy_file(VELTRIX_BASE_ARCHIVE_PATH, bin_ / "veltrix.kvrx");
  }

  std::string launcher() const { return (bin_ / "launcher").string(); }
  std::string worker(const std::string& architecture) const {
    // An empty architecture gives plain "veltrix_", a valid worker name that the table below uses.
    return (bin_ / ("veltrix_" + architecture)).string();
  }

  // The script records its argument vector, says "ran" on standard output
  // and ends as asked.
  void add_worker(const FakeWorker& worker) {
    const std::string path = this->worker(worker.architecture);
    const std::string record = (records_ / ("veltrix_" + worker.architecture)).string();
    // Writes one line per argument, with "$0" first, which for a "#!" script is the path it was
    // started by. The brackets make empty arguments visible and keep echo from taking one such as
    // "-n" for an option. An argument containing a line break would not survive the reading back.
    std::string body = "for a in \"$0\" \"$@\"; do echo \"[$a]\"; done > '" + record +
                       "'\necho ran\n";
    // $$ is the script's own shell, so the launcher sees its child die of signal 9, after the
    // record and "ran" have been written.
    body += worker.kind == Worker::kKilled ? "kill -9 $$\n"
                                           : "exit " + std::to_string(worker.status) + "\n";
    switch (worker.kind) {
      case Worker::kExits:
      case Worker::kKilled:
        write_file(path, "#!/bin/sh\n" + body, 0755);
        break;
      case Worker::kNotExecutable:
        // Without any execute bit the start is refused even for root.
        write_file(path, "#!/bin/sh\n" + body, 0644);
        break;
      case Worker::kDirectory:
        fs::create_directory(path);
        break;
      case Worker::kNotAProgram:
        // Without "#!" only a shell fallback would run it.
        write_file(path, body, 0755);
        break;
    }
  }

  // The recorded argument vector of a worker, or none when it never ran.
  std::optional<Arguments> worker_argv(const std::string& architecture) const {
    const fs::path record = records_ / ("veltrix_" + architecture);
    if (!fs::exists(record)) return std::nullopt;
    Arguments argv;
    // Strips the brackets again: "[a b]" gives "a b", and "[]" gives an empty argument.
    for (const std::string& line : split(read_file(record), '\n'))
      argv.push_back(line.substr(1, line.size() - 2));
    return argv;
  }

  bool any_worker_ran() const { return !fs::is_empty(records_); }

  Outcome run(const Arguments& arguments) const {
    const std::string out_path = (dir_.path() / "stdout").string();
    const std::string err_path = (dir_.path() / "stderr").string();
    // The setting holds the emulator and its options separated by '|'. When it is empty, split()
    // gives nothing and the launcher itself is the command.
    Arguments command = split(VELTRIX_TEST_EMULATOR, '|');
    command.push_back(launcher());
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in `command`, which must not change from here until the
    // spawn.
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files and not pipes, so the child cannot block on a full pipe while waitpid()
    // below waits for it. The worker inherits both files from the launcher.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // The variant that searches PATH lets the emulator be given by bare name. Errors come back as
    // the return value.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return outcome;
    }
    int status = 0;
    // The launcher must always exit by itself: even when its worker is killed, it has to turn that
    // into an exit status.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      ADD_FAILURE() << "the launcher did not exit normally, status " << status;
      return outcome;
    }
    outcome.status = WEXITSTATUS(status);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
  }

 private:
  TempDirectory dir_;
  fs::path bin_;
  fs::path records_;
};

// A message from the table: not the bare key (which a missing text would
// give), ending in a line break, wrapped at 78 columns.
void expect_message(const std::string& text, const std::string& key, const std::string& part) {
  // Stops this function on empty text, for which back() below would be undefined. The caller goes
  // on.
  ASSERT_NE(text, "");
  EXPECT_EQ(text.find(key), std::string::npos) << text;
  EXPECT_NE(text.find(part), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& line : split(text, '\n')) EXPECT_LE(line.size(), 78u) << line;
}

TEST(LauncherTest, BehavesAsItsTableSays) {
  // The statuses fall into three groups: a worker's own status is passed through, 127 means the
  // worker was found but could not be started, and 255 stands for a killed worker or an error
  // found before the start. As a worker may return 255 itself, the message on standard error tells
  // these cases apart.
  const struct {
    const char* name;
    Arguments arguments;
    // An entry such as {kOwn} relies on the defaults of FakeWorker: a script that exits with 0.
    std::vector<FakeWorker> workers;
    int status;
    // An empty string here is the worker "veltrix_"; only std::nullopt means that none may run.
    std::optional<std::string> started;  // the worker that ran
    Arguments passed;                    // its arguments after "--argv0" argv[0]
    std::string message_key = "";        // of the one message, on standard error
    // The empty part matches any text, so for the empty worker name only the general form of the
    // message is checked.
    std::string message_part = "";
  } cases[] = {
      {"no arguments start the default worker", {}, {{kOwn}}, 0, kOwn, {}},
      {"last --arch wins",
       {"--arch", "other", "A", "--arch", kOwn, "B"},
       {{kOwn}, {"other"}},
       0,
       kOwn,
       {"A", "B"}},
      {"last --arch wins over an earlier one",
       {"--arch", kOwn, "A", "--arch", "other", "B"},
       {{kOwn}, {"other"}},
       0,
       "other",
       {"A", "B"}},
      {"joined or upper-case option is an ordinary argument",
       {"--arch=other", "--ARCH", "other"},
       {{kOwn}, {"other"}},
       0,
       kOwn,
       {"--arch=other", "--ARCH", "other"}},
      {"a value that looks like an option is a name",
       {"--arch", "--x", "y"},
       {{kOwn}, {"--x"}},
       0,
       "--x",
       {"y"}},
      {"arguments pass unchanged and in order",
       {"a b", "", "--argv0", "*", "$HOME"},
       {{kOwn}},
       0,
       kOwn,
       {"a b", "", "--argv0", "*", "$HOME"}},
      {"an empty name starts veltrix_", {"--arch", ""}, {{kOwn}, {""}}, 0, "", {}},
      {"worker status 1", {"x"}, {{kOwn, Worker::kExits, 1}}, 1, kOwn, {"x"}},
      {"worker status 3", {}, {{kOwn, Worker::kExits, 3}}, 3, kOwn, {}},
      {"worker status 254", {}, {{kOwn, Worker::kExits, 254}}, 254, kOwn, {}},
      {"worker status 255", {}, {{kOwn, Worker::kExits, 255}}, 255, kOwn, {}},
      {"worker killed by a signal",
       {},
       {{kOwn, Worker::kKilled}},
       255,
       kOwn,
       {},
       "error_console_signal",
       "veltrix_" + kOwn + " stopped by signal 9 (Killed)"},
      {"worker not executable",
       {},
       {{kOwn, Worker::kNotExecutable}},
       127,
       std::nullopt,
       {},
       "error_console_exec",
       "veltrix_" + kOwn + " could not be started: Permission denied"},
      {"worker is a directory",
       {},
       {{kOwn, Worker::kDirectory}},
       127,
       std::nullopt,
       {},
       "error_console_exec",
       "veltrix_" + kOwn + " could not be started: Permission denied"},
      {"worker is not a program",
       {},
       {{kOwn, Worker::kNotAProgram}},
       127,
       std::nullopt,
       {},
       "error_console_exec",
       "veltrix_" + kOwn + " could not be started: Exec format error"},
      {"--arch without a value",
       {"A", "--arch"},
       {{kOwn}},
       255,
       std::nullopt,
       {},
       "console_error_missing_arch_argument",
       "--arch"},
      {"no worker for the name",
       {"--arch", "nosuch"},
       {{kOwn}},
       255,
       std::nullopt,
       {},
       "error_console_arch",
       "nosuch"},
      {"no worker for an empty name",
       {"--arch", ""},
       {{kOwn}},
       255,
       std::nullopt,
       {},
       "error_console_arch",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, so that records and workers of an earlier one cannot count for
    // this one.
    LauncherSandbox sandbox;
    for (const FakeWorker& worker : c.workers) sandbox.add_worker(worker);
    const Outcome outcome = sandbox.run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);

    if (c.started) {
      // The full vector the worker must see. For "--arch other A --arch <own> B" that is its own
      // path, "--argv0", the launcher's path, "A" and "B". run() starts the launcher by full path,
      // so that path is its argv[0].
      Arguments expected = {sandbox.worker(*c.started), "--argv0", sandbox.launcher()};
      expected.insert(expected.end(), c.passed.begin(), c.passed.end());
      // A worker that never ran yields no vector, which compares unequal and fails here.
      EXPECT_EQ(sandbox.worker_argv(*c.started), expected);
    } else {
      EXPECT_FALSE(sandbox.any_worker_ran());
    }

    // Standard output is the worker's alone.
    EXPECT_EQ(outcome.out, c.started ? "ran\n" : "");
    if (c.message_key.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      expect_message(outcome.err, c.message_key, c.message_part);
    }
  }
}

TEST(LauncherTest, WithoutItsArchiveStartsNothingAndSaysWhy) {
  LauncherSandbox sandbox(/*with_archive=*/false);
  // The worker is in place and would run, so only the missing archive can be what stops the
  // launcher.
  sandbox.add_worker({kOwn});
  const Outcome outcome = sandbox.run({});
  EXPECT_EQ(outcome.status, 255);
  EXPECT_FALSE(sandbox.any_worker_ran());
  EXPECT_EQ(outcome.out, "");
  // The message has to name the missing file; the rest of its wording is left open.
  EXPECT_NE(outcome.err.find("veltrix.kvrx"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace launcher
