// The built worker program end to end: command lines, their output files and
// exit statuses, and the upload against a loopback result service.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../launcher/temp_directory.h"
#include "base/json.h"
#include "base/string_table.h"
#include "halogen/cl/gpu_devices.h"
#include "../../veltrix/document/document_builders.h"
#include "loopback_result_service.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"

namespace console {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;
using test_support::LoopbackResultService;

// The status stays -1 when the worker could not be started or did not exit normally. A real exit
// status lies between 0 and 255, so -1 cannot satisfy an expectation by chance.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Looks the expected wording up in the string table, so the tests hold keys rather than copies of
// the text. Only the first argument can be filled in here; messages with two call get_string
// directly.
std::string message(const std::string& key, const std::string& arg = "") {
  return base::StringTable::instance()->get_string(key, arg, "", "", "");
}

// Messages are word-wrapped at 78 columns: compare with line breaks as
// blanks.
std::string unwrapped(const std::string& text) {
  // Each line break counts as a blank, and a blank is added only when the last character kept is
  // not one: "a \n  b" becomes "a b". One leading blank is kept.
  std::string flat;
  for (char c : text) {
    if (c == '\n') c = ' ';
    if (c != ' ' || flat.empty() || flat.back() != ' ') flat += c;
  }
  return flat;
}
// Both sides are flattened, so a message matches wherever the worker broke its lines, even if the
// table's text has line breaks of its own. An empty text is always found.
bool shows(const std::string& output, const std::string& text) {
  return unwrapped(output).find(unwrapped(text)) != std::string::npos;
}

// A quick CPU run: the shortest workload of section 1 (HDR), once.
const std::vector<std::string> kQuickRun = {"--section", "1", "--workload", "403",
                                            "--iterations", "1", "--workload-gap", "0",
                                            "--skip-sysinfo"};

// GoogleTest builds a new fixture object for each test, so tests share neither the directory nor
// the prefix words. Several runs inside one test do share them: each run overwrites the stream
// files of the one before, while files written by the worker stay for later runs to load.
class WorkerCliTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Runs the worker with `arguments` in `directory` (when not empty);
  // standard input holds `input`.
  Outcome run(std::vector<std::string> arguments, const std::string& input = "",
              const std::string& directory = "") {
    // The streams are plain files, not pipes, so the worker can write any amount while this
    // process just waits for it. They lie in the test's directory, and a test that lists the
    // directory has to expect these three names.
    std::string in_path = path("stdin"), out_path = path("stdout"), err_path = path("stderr");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the worker opens it.
    std::ofstream(in_path, std::ios::binary) << input;
    // Both inserts go to the front, so their order matters: the worker's path is put before the
    // arguments, then the prefix before that path. The result is prefix, worker, arguments.
    arguments.insert(arguments.begin(), VELTRIX_WORKER_PATH);
    arguments.insert(arguments.begin(), prefix_.begin(), prefix_.end());
    // The pointers lead into the strings of `arguments`, which must not be changed or resized from
    // here until the spawn. The closing null pointer marks the end of the list for posix_spawn.
    std::vector<char*> argv;
    for (std::string& part : arguments) argv.push_back(part.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions are carried out in the child in the order they were added. With the directory
    // change last, the three opens above still resolve against the caller's directory, and the
    // test process itself does not move.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    Outcome outcome;
    // posix_spawn does not search PATH, so the first word, be it the worker or the start of
    // prefix_, has to be a path to the program. The child gets this process's environment.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. ADD_FAILURE is used because the ASSERT macros
    // need a function that returns void; the caller gets the status -1 and empty texts.
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start the worker";
      return outcome;
    }
    int status = 0;
    // A worker killed by a signal has no exit status, so a crash is recorded as a failure here and
    // cannot pass for a refusal.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      ADD_FAILURE() << "the worker did not exit normally, status " << status;
      return outcome;
    }
    // Only the low eight bits of an exit status survive, so a program that ends with -1 is seen as
    // 255, -2 as 254 and -3 as 253.
    outcome.status = WEXITSTATUS(status);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
  }

  // Takes the first list by value, so kQuickRun stays as it is. The added words come last, which
  // means an option already in the first list then stands twice on the command line, the added one
  // second.
  static std::vector<std::string> with(std::vector<std::string> base,
                                       const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  }

  TempDirectory dir_;
  // Words run before the worker's path, e.g. a shell that sets limits.
  std::vector<std::string> prefix_;
};

// The table checks status and opening words for each command line; the runs after it look closer
// at the form of single listings. An empty out_starts leaves the output unchecked.
TEST_F(WorkerCliTest, ListingsAndRefusals) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out_starts;
  };
  const Case cases[] = {
      {{"--version", "--cpu"}, 0, "Veltrix 7.0.0 " + message("sysinfo_build") + " "},
      {{"--version-json"}, 0, "{\n  \"major\": 7,\n  \"minor\": "},
      {{"--workload-list"}, 0, ""},
      {{"--smc"}, 255, ""},
      {{"--ai"}, 255, ""},
      {{"--section", "3", "--help"}, 255, ""},
      {{"--bogus"}, 255, ""},
      {{"--help"}, 0, "Veltrix 7.0.0 : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // With position 0, rfind can match only at the very start, so a result of 0 means the output
    // begins with the expected text.
    EXPECT_EQ(outcome.out.rfind(c.out_starts, 0), 0u) << outcome.out;
  }

  // The version has to stay a single line, also when a section option stands beside it.
  Outcome version = run({"--version", "--single-core"});
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

  // The names are compared as an ordered list. They are not in alphabetical order, so the order in
  // which the worker writes them is tested too.
  json::Value listed = json::parse(run({"--version-json"}).out);
  EXPECT_EQ(listed.keys(), (std::vector<std::string>{"major", "minor", "patch", "branch",
                                                     "build_number", "commit",
                                                     "version_string"}));

  Outcome list = run({"--workload-list"});
  // The leading line break and tab tie the number to the start of an entry, so the same digits
  // inside a name do not count.
  EXPECT_NE(list.out.find("\n\t101: "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(" 10: "), std::string::npos);  // no GPU device here

  Outcome list_json = run({"--workload-list-json"});
  ASSERT_EQ(list_json.status, 0);
  json::Value sections = json::parse(list_json.out)["sections"];
  ASSERT_GE(sections.size(), 1u);
  EXPECT_EQ(sections[0].keys(),
            (std::vector<std::string>{"section_id", "section_name", "workloads"}));
  EXPECT_EQ(list_json.out.find("Veltrix 7.0.0 :"), std::string::npos);  // quiet

  Outcome uuid = run({"--system-uuid", "--cpu"});
  EXPECT_EQ(uuid.status, 0);
  // This must come before the line-break check: for empty output find gives npos, and size() - 1
  // wraps round to the same value, so that check would pass.
  ASSERT_FALSE(uuid.out.empty());
  EXPECT_EQ(uuid.out.find('\n'), uuid.out.size() - 1) << uuid.out;  // one line, nothing else
  EXPECT_EQ(uuid.out.find_first_not_of("0123456789abcdef\n"), std::string::npos) << uuid.out;
}

// One run fills all seven outputs, and the later steps build on its saved file: loaded as it is,
// loaded after an edit, and loaded after the edit with validation skipped.
TEST_F(WorkerCliTest, RunSavesEveryOutputAndLoadsItBack) {
  Outcome ran = run(with(kQuickRun, {"-n", "--save", path("r.json"), "--export-chart",
                                     path("c.html"), "--export-csv", path("r.csv"),
                                     "--export-html", path("r.html"), "--export-json",
                                     path("e.json"), "--export-text", path("r.txt"),
                                     "--export-xml", path("r.xml")}));
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find(message("document_title_summary")), std::string::npos) << ran.out;
  for (const char* name : {"r.json", "c.html", "r.csv", "r.html", "e.json", "r.txt", "r.xml"})
    EXPECT_GT(fs::file_size(path(name)), 0u) << name;
  std::string saved = read_file(path("r.json"));
  // The saved result and the JSON export have to be the same text, apart from one line break that
  // ends the saved file.
  EXPECT_EQ(saved, read_file(path("e.json")) + "\n");

  Outcome loaded = run({"--load", path("r.json")});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_NE(loaded.out.find(message("document_title_summary")), std::string::npos);

  // An edited score fails the checksum test unless validation is skipped.
  std::string edited = saved;
  size_t at = edited.find("\"score\": ");
  ASSERT_NE(at, std::string::npos);
  // The search text is nine characters long, so at + 9 is where the value begins. A 9 put there
  // turns 1234 into 91234: the file is still well-formed JSON, and what no longer fits is the
  // checksum.
  edited.insert(at + 9, "9");
  std::ofstream(path("edited.json")) << edited;
  Outcome refused = run({"--load", path("edited.json")});
  // A result that parses but fails its checksum has a status of its own, 254, apart from the 253
  // for files that cannot be taken as a result at all.
  EXPECT_EQ(refused.status, 254);
  EXPECT_TRUE(shows(refused.err, message("console_error_genuine", path("edited.json"))))
      << refused.err;
  EXPECT_EQ(run({"--load", path("edited.json"), "--skip-validation", "--export-json",
                 path("again.json")})
                .status,
            0);
  EXPECT_TRUE(fs::exists(path("again.json")));

  std::ofstream(path("not.json")) << "not json";
  std::ofstream(path("empty.json")) << "{}";
  // Three different causes share one status: text that is not JSON, JSON without the contents of a
  // result, and a file that does not exist.
  for (const std::string& bad : {path("not.json"), path("empty.json"), path("missing.json")})
    EXPECT_EQ(run({"--load", bad}).status, 253) << bad;
}

// Two kinds of failure are set apart: a path that can be refused beforehand stops the whole run,
// while a write that fails later costs that one output. Both end with status 255.
TEST_F(WorkerCliTest, FailedWritesAreReportedAndTheOthersStillWritten) {
  // A directory that does not exist is found before anything runs.
  std::string unwritable = path("no/such/dir.json");
  Outcome outcome = run(with(kQuickRun, {"-n", "--save", unwritable, "--export-json",
                                         path("e.json")}));
  EXPECT_EQ(outcome.status, 255);
  EXPECT_TRUE(shows(outcome.err, base::StringTable::instance()->get_string(
                                     "console_error_path", unwritable,
                                     std::strerror(ENOENT), "", "")))
      << outcome.err;
  // This path was usable, so its absence shows that the bad path beside it stopped the run before
  // any output was written.
  EXPECT_FALSE(fs::exists(path("e.json")));

  // A write that fails part way (here: past a file-size limit, as on a full
  // disk) is reported, keeps the earlier file whole and leaves no temporary;
  // the small export is still written. 2 KiB: above the CSV and the console
  // output, below the HTML report.
  std::ofstream(path("r.html")) << "earlier report";
  // An ignored signal stays ignored across exec, so a write past the limit fails with EFBIG
  // instead of killing the worker. Bash counts ulimit -f in units of 1024 bytes, which makes 2048.
  // The last word becomes $0, leaving "$@" as the worker's path and arguments, and exec keeps the
  // process, so waitpid sees the worker's own status.
  prefix_ = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "bash"};
  outcome = run(with(kQuickRun, {"-n", "--export-html", path("r.html"), "--export-csv",
                                 path("r.csv")}));
  prefix_.clear();
  EXPECT_EQ(outcome.status, 255);
  EXPECT_TRUE(shows(outcome.err, message("console_error_write", path("r.html")) + " " +
                                     std::strerror(EFBIG)))
      << outcome.err;
  EXPECT_EQ(read_file(path("r.html")), "earlier report");
  EXPECT_GT(fs::file_size(path("r.csv")), 0u);
  // The iterator leaves out "." and "..", and neither the test nor its outputs use a name with a
  // leading dot, so such a name here is a temporary left behind.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// Mistakes on the command line stop the worker before any workload runs,
// with the option or path and the reason, and create no file.
TEST_F(WorkerCliTest, UnusableOptionsAndPathsStopBeforeAnythingRuns) {
  // A directory that exists is needed for the export case that names it as its output file and
  // expects the EISDIR text.
  fs::create_directory(path("dir"));
  struct Case {
    std::vector<std::string> extra;
    std::string shown;
  };
  // Kept as a string because a later strerror call, such as the one for EISDIR below, may
  // overwrite the buffer that this one returned.
  const std::string no_directory = std::strerror(ENOENT);
  // The number cases cover a value below the range, one above it, one too large for 64 bits (about
  // 1e20 against 1.8e19), and plain text, both as a separate word and after an equals sign. In the
  // --export-xml case the --save path is good, yet must not be created either.
  const Case cases[] = {
      {{"--save", path("missing-dir/r.json")},
       base::StringTable::instance()->get_string("console_error_path", path("missing-dir/r.json"),
                                                 no_directory, "", "")},
      {{"--export-html", path("dir")}, std::string("\"") + path("dir") + "\": " +
                                           std::strerror(EISDIR)},
      {{"--export-xml", path("missing/x.xml"), "--save", path("r.json")}, path("missing/x.xml")},
      {{"--browser", "evil.example@127.0.0.1"},
       message("upload_error_host", "evil.example@127.0.0.1")},
      {{"--iterations", "-1"}, "--iterations needs a whole number from 1 to 1000000"},
      {{"--iterations", "99999999999999999999"}, "--iterations needs"},
      {{"--workload-gap", "abc"}, "--workload-gap needs"},
      {{"--workers", "2000"}, "--workers needs a whole number from 1 to 1024"},
      {{"--multi-core=abc"}, "--multi-core needs"},
      {{"foo"}, "\"foo\" is not an option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.front());
    // The case's words come after those of kQuickRun, so for --iterations the good value 1 stands
    // first and the unusable one follows. The worker must refuse the line in spite of the earlier
    // value.
    Outcome outcome = run(with(kQuickRun, with({"-n"}, c.extra)));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_TRUE(shows(outcome.err, c.shown)) << outcome.err;
    // The summary title is printed by a run that completes, so its absence shows that no result
    // was reached.
    EXPECT_EQ(outcome.out.find(message("document_title_summary")), std::string::npos);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  // The directory is listed in no fixed order, hence the sort. Checked once after the loop, the
  // list shows a file left by any of the cases; "dir" is the test's own and the other three come
  // from run().
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "stderr", "stdin", "stdout"}));
}

// --load says what is wrong with a file that cannot be a result, before
// reading it, and shows only that message.
TEST_F(WorkerCliTest, LoadNamesWhatIsWrongWithTheFile) {
  fs::create_directory(path("dir"));
  std::ofstream(path("not.json")) << "not json";
  {
    // The inner block closes the new, empty file before it is resized.
    std::ofstream huge(path("huge.json"));
  }
  // 64u << 20 is 67108864, the limit named in the expected message. One byte more is the smallest
  // size that has to be refused, and resizing gets there without writing the contents.
  fs::resize_file(path("huge.json"), (64u << 20) + 1);
  // /dev/zero never reaches an end, so a worker that tried to read it whole would not come back.
  // It has to be recognised by its kind; its size says nothing.
  const struct {
    std::string file;
    std::string shown;
  } cases[] = {
      {path("missing.json"), "\"" + path("missing.json") + "\" was not found."},
      {path("dir"), message("console_error_load_directory", path("dir"))},
      {"/dev/zero", message("console_error_load_special", "/dev/zero")},
      {path("huge.json"), base::StringTable::instance()->get_string(
                              "console_error_load_size", path("huge.json"), "67108864", "", "")},
      {path("not.json"), message("console_error_format", path("not.json"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Outcome outcome = run({"--load", c.file});
    EXPECT_EQ(outcome.status, 253);
    EXPECT_TRUE(shows(outcome.err, c.shown)) << outcome.err;
    // The one message, no log records beside it.
    EXPECT_EQ(outcome.err.find("ERROR:"), std::string::npos) << outcome.err;
    // "basic_filebuf" is how the C++ library's own stream errors begin, for instance when a
    // directory is read as a file. Finding it would mean that the read was attempted and its
    // exception text shown.
    EXPECT_EQ(outcome.err.find("basic_filebuf"), std::string::npos) << outcome.err;
  }
  // With --verbose the decoder's records are shown as well.
  EXPECT_NE(run({"--load", path("not.json"), "--verbose"}).err.find("json_encoder"),
            std::string::npos);
}

// A GPU result whose API has no name is refused with the field it names.
TEST_F(WorkerCliTest, LoadingAGpuResultWithAnUnnamedApiNamesTheField) {
  auto* document = new veltrix::GPUBenchmarkDocument();
  veltrix::test_documents::fill(document);
  // Set after fill(), which would otherwise be free to overwrite it.
  document->gpu_api = 42;
  // The checksum is taken again after the change, so the document passes that test and loading
  // gets as far as the API. Without this step the refusal could be about the checksum instead.
  document->update_checksum();
  std::ofstream(path("gpu.json")) << document->to_json();
  document->release();
  Outcome outcome = run({"--load", path("gpu.json")});
  EXPECT_EQ(outcome.status, 255);
  EXPECT_TRUE(shows(outcome.err, base::StringTable::instance()->get_string(
                                     "document_error_gpu_api", "42", "", "", "")))
      << outcome.err;
  // "map::at" is the text of the standard library's exception for a missing key. The user should
  // see the field and its value 42, not that.
  EXPECT_EQ(outcome.err.find("map::at"), std::string::npos) << outcome.err;
}

// Where OpenCL lists platforms but no GPU among their devices, a GPU run
// says so rather than that the platform does not exist.
TEST_F(WorkerCliTest, AGpuRunWithoutAGpuDeviceSaysWhatIsMissing) {
  // The expected message depends on the machine: it needs at least one platform and no GPU among
  // the devices. Elsewhere the test is skipped, not failed.
  if (halogen::device_census().platforms == 0 || !halogen::gpu_devices().empty())
    GTEST_SKIP() << "needs OpenCL platforms without a GPU device";
  // A GPU run can be asked for by option or by section number, and both have to end in the same
  // message. kQuickRun is not used, since it selects section 1.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--gpu"}, std::vector<std::string>{"--section", "10"}}) {
    SCOPED_TRACE(words.front());
    Outcome outcome = run(with(words, {"-n", "--iterations", "1", "--skip-sysinfo"}));
    EXPECT_EQ(outcome.status, 255);
    // regex_match has to cover the whole of standard error, so one line and nothing else is
    // allowed. The platform count must not be 0, in line with the skip above; the device count may
    // be.
    EXPECT_TRUE(std::regex_match(outcome.err,
                                 std::regex("no OpenCL GPU device: [1-9][0-9]* platforms with "
                                            "[0-9]+ devices, none a GPU\n")))
        << outcome.err;
  }
}

// These runs leave out -n, so the question about uploading can come up. With --json the output
// must still be a single document that can be parsed.
TEST_F(WorkerCliTest, MachineReadableRunsAndTheUploadQuestion) {
  Outcome as_json = run(with(kQuickRun, {"--json"}));
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  ASSERT_FALSE(as_json.out.empty());
  EXPECT_EQ(as_json.out.back(), '\n');
  // One document: nothing but line breaks after its closing brace.
  EXPECT_EQ(as_json.out.find_first_not_of('\n', as_json.out.rfind("\n}") + 2), std::string::npos);
  veltrix::BenchmarkDocument* document = veltrix::document_from_json(as_json.out);
  ASSERT_NE(document, nullptr);
  document->release();

  // Without an answer on standard input the question is asked once, as no.
  Outcome unanswered = run(kQuickRun, "");
  // Running out of input is an answer, not an error: the worker ends normally and does not ask
  // again in a loop.
  EXPECT_EQ(unanswered.status, 0);
  std::string prompt = message("console_upload_prompt");
  size_t first = unanswered.out.find(prompt);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(unanswered.out.find(prompt, first + 1), std::string::npos);

  // Answers are compared whole, in any case; others ask again.
  Outcome answered = run(kQuickRun, "yes \nja\n\nNO\n");
  EXPECT_EQ(answered.status, 0);
  int asked = 0;
  for (size_t at = answered.out.find(prompt); at != std::string::npos;
       at = answered.out.find(prompt, at + 1))
    ++asked;
  // "yes " has a trailing blank and so is not yes, "ja" is not an answer, nor is the empty line;
  // each brings the question back. "NO" is accepted in capitals. That makes three repeats after
  // the first question, four in all.
  EXPECT_EQ(asked, 4);
}

// The reply is set before the worker starts. Its id 31 has to appear in the result's address and
// its key 4 in the claim address below it.
TEST_F(WorkerCliTest, UploadsToTheResultServiceAndSavesTheAddress) {
  LoopbackResultService service(false);
  service.reply(200, R"({"id": 31, "key": 4})");
  Outcome outcome = run(with(kQuickRun, {"--upload", "--browser", service.host(), "--use-http",
                                         "--save", path("r.json")}));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::string result = "http://" + service.host() + "/v7/cpu/31";
  EXPECT_NE(outcome.out.find("  " + result + "\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("  " + result + "/claim?key=4\n"), std::string::npos);
  // The address is known only once the service has replied, so finding it in the file shows that
  // saving comes after the upload.
  std::string saved = read_file(path("r.json"));
  EXPECT_NE(saved.find("\"browser\""), std::string::npos);
  EXPECT_NE(saved.find(result), std::string::npos);
  // Adding the address must not upset the checksum: a mismatch would give status 254 here.
  EXPECT_EQ(run({"--load", path("r.json")}).status, 0);
  // The upload is sent once, without a repeat. The assertion also guards the access to the first
  // request below.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].target(), "/v7/cpu/upload.json");
}

// Each case makes the upload fail in its own way and then asks for the same result: status 255,
// the reason on standard output, and a saved file without an address.
TEST_F(WorkerCliTest, AFailedUploadStillSavesTheRun) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> extra;
    std::string expected;
  };
  // 1099511627776 is 2 to the power 40, above the limit 2147483647; cut to 32 bits it would be 0,
  // which is why the address ending in /v7/cpu/0 is looked for below. The big body has 5242880
  // bytes against a limit of 4194304.
  const Case cases[] = {
      {"not found", 404, "", {}, message("curl_error_http", "404")},
      {"not json", 200, "not json", {}, ""},
      {"huge id", 200, R"({"id": 1099511627776, "key": 4})", {},
       base::StringTable::instance()->get_string("upload_error_reply_field", "id", "2147483647",
                                                 "", "")},
      {"big body", 200, std::string(5 << 20, ' '), {},
       message("upload_error_reply_size", "4194304")},
      {"password over http", 200, "", {"--password", "secret word"},
       message("upload_error_plain_credentials")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackResultService service(false);
    service.reply(c.status, c.body);
    // Clears the file of the case before, so that the existence check speaks of this run. In the
    // first case there is nothing to remove, which is not an error.
    fs::remove(path("r.json"));
    Outcome outcome = run(with(with(kQuickRun, {"--upload", "--browser", service.host(),
                                                "--use-http", "--save", path("r.json")}),
                               c.extra));
    EXPECT_EQ(outcome.status, 255);
    // Where no reason is expected, the text ends in a blank, which the line break after the
    // message matches once the output is flattened.
    EXPECT_TRUE(shows(outcome.out, message("console_upload_failed") + " " + c.expected))
        << outcome.out;
    // The password given on the command line must not be repeated in either stream, also not in
    // the message that refuses to send it.
    EXPECT_EQ(outcome.out.find("secret"), std::string::npos);
    EXPECT_EQ(outcome.err.find("secret"), std::string::npos);
    EXPECT_TRUE(fs::exists(path("r.json")));
    EXPECT_EQ(outcome.out.find("/v7/cpu/0"), std::string::npos) << outcome.out;
    EXPECT_EQ(read_file(path("r.json")).find("\"browser\""), std::string::npos);
  }
}

// Each workload that is built runs validly through the worker.
TEST_F(WorkerCliTest, BuiltWorkloadsRunValidly) {
  for (const char* id : {"101", "102", "103", "104", "105", "201", "202", "203", "404", "501", "603", "701", "702", "703"}) {
    SCOPED_TRACE(id);
#if defined(__SANITIZE_ADDRESS__)
    // The published-size speech model takes over three minutes under
    // AddressSanitizer; there the video player's tests on the small variant
    // of the same graph cover it.
    if (std::string(id) == "703") continue;
#endif
    Outcome outcome = run({"--section", "1", "--workload", id, "--iterations", "1",
                           "--workload-gap", "0", "--skip-sysinfo", "--json"});
    // The assertion ends the whole test, not just this round, so the workloads after a failing one
    // are not run.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    veltrix::BenchmarkDocument* document = veltrix::document_from_json(outcome.out);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->sections().size(), 1u);
    // The cast is unchecked and relies on a document's sections being SectionNode objects. The
    // size check before it makes index 0 valid.
    auto* section = static_cast<veltrix::SectionNode*>(document->sections()[0]);
    ASSERT_EQ(section->workloads().size(), 1u);
    EXPECT_EQ(section->workload(0)->id, std::stoi(id));
    EXPECT_EQ(section->workload(0)->valid, 1);
    EXPECT_GT(section->workload(0)->score, 0);
    // The section pointer was obtained from the document, so the release comes after its last use.
    document->release();
  }
}

// Structure from motion runs in the single-core section on the workload
// archive and, asked to, writes one file of points per photograph pair.
TEST_F(WorkerCliTest, StructureFromMotionRunsAndWritesItsPoints) {
#if defined(__SANITIZE_ADDRESS__)
  // The catalogue run takes over 20 minutes under AddressSanitizer; there the
  // workload's own fixture-size tests cover it.
  GTEST_SKIP() << "catalogue structure from motion under AddressSanitizer";
#endif
  const fs::path previous = fs::current_path();
  // The worker inherits this directory and writes its point files there. The change applies to the
  // whole test process, so dir_.path() and the worker's path have to be absolute to keep their
  // meaning.
  fs::current_path(dir_.path());
  Outcome outcome = run({"--section", "1", "--workload", "502", "--iterations", "1",
                         "--workload-gap", "0", "--skip-sysinfo", "--json", "--save-validation"});
  // Restored before the first assertion, since a failing one returns from the test and would leave
  // later tests in this directory.
  fs::current_path(previous);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  veltrix::BenchmarkDocument* document = veltrix::document_from_json(outcome.out);
  ASSERT_NE(document, nullptr);
  auto* section = static_cast<veltrix::SectionNode*>(document->sections()[0]);
  ASSERT_EQ(section->workloads().size(), 1u);
  EXPECT_EQ(section->workload(0)->id, 502);
  EXPECT_EQ(section->workload(0)->valid, 1);
  EXPECT_GT(section->workload(0)->score, 0);
  document->release();
  for (int i = 0; i < 4; ++i) {
    const std::string points = read_file(dir_.path() / ("sfm-tbb-" + std::to_string(i) + ".txt"));
    // The brackets and line break checked below take five bytes, so a longer file has something
    // between them. The check also keeps size() - 3 from wrapping round on an empty file.
    ASSERT_GT(points.size(), 8u) << i;
    EXPECT_EQ(points.substr(0, 2), "[[") << i;
    EXPECT_EQ(points.substr(points.size() - 3), "]]\n") << i;
  }
  // Four files, numbered 0 to 3, are expected; a fifth would mean an extra pair.
  EXPECT_FALSE(fs::exists(dir_.path() / "sfm-tbb-4.txt"));
}

// Object detection stands in no default list; selected, it runs the full
// detector over the 64-item batch and, asked to, writes one reference file
// per photograph and one annotated picture per batch item.
TEST_F(WorkerCliTest, ObjectDetectionRunsInTheMultiCoreSection) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  Outcome outcome = run({"--section", "2", "--workload", "301", "--iterations", "1",
                         "--workload-gap", "0", "--skip-sysinfo", "--json", "--save-validation"});
  fs::current_path(previous);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  veltrix::BenchmarkDocument* document = veltrix::document_from_json(outcome.out);
  ASSERT_NE(document, nullptr);
  auto* section = static_cast<veltrix::SectionNode*>(document->sections()[0]);
  ASSERT_EQ(section->workloads().size(), 1u);
  EXPECT_EQ(section->workload(0)->id, 301);
  // No reference throughput: the harness records the rate but no valid score.
  EXPECT_EQ(section->workload(0)->work, 64);
  EXPECT_GT(section->workload(0)->rate, 0);
  // The run itself succeeds with status 0; a missing score is shown in the document and does not
  // make the worker fail.
  EXPECT_EQ(section->workload(0)->valid, 0);
  document->release();
  // One picture for each of the 64 items, numbered from 0: the last is 63, and 64 must not exist.
  EXPECT_TRUE(fs::exists(dir_.path() / "object-detection-result-63.png"));
  EXPECT_FALSE(fs::exists(dir_.path() / "object-detection-result-64.png"));
  const std::string market = read_file(dir_.path() / "market-reference.json");
  EXPECT_NE(market.find("\"class\": 1,"), std::string::npos) << market;
  // A photograph with an empty list still gets its file, and the text is compared whole, including
  // its layout and the missing line break at the end.
  EXPECT_EQ(read_file(dir_.path() / "overcast-reference.json"), "{\n  \"overcast\": []\n}");
}

// The HDR workload runs in the multi-core section on the workload archive.
TEST_F(WorkerCliTest, HdrRunsInTheMultiCoreSection) {
  // The arguments are written out because kQuickRun is tied to section 1.
  Outcome outcome = run({"--section", "2", "--workload", "403", "--iterations", "1",
                         "--workload-gap", "0", "--skip-sysinfo", "--json"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  veltrix::BenchmarkDocument* document = veltrix::document_from_json(outcome.out);
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(document->sections().size(), 1u);
  auto* section = static_cast<veltrix::SectionNode*>(document->sections()[0]);
  ASSERT_EQ(section->workloads().size(), 1u);
  EXPECT_EQ(section->workload(0)->id, 403);
  EXPECT_EQ(section->workload(0)->valid, 1);
  EXPECT_GT(section->workload(0)->score, 0);
  document->release();
}

// The photo editor (four copies of its programs in the multi-core section)
// and the RAW workload write their pictures into the current directory.
// RAW has no reference throughput, so its result is not scored as valid.
TEST_F(WorkerCliTest, PhotoEditorAndRawWriteTheirOutputs) {
  const struct {
    const char* id;
    const char* section;
    int valid;
    std::vector<std::string> files;
  } cases[] = {
      {"404", "2", 1, {"photo-editor-0.jpeg", "photo-editor-55.jpeg"}},
      {"410", "1", 0, {"raw-output.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new directory for each case, so a picture from one cannot satisfy the check of another.
    TempDirectory outputs;
    // The directory is handed to run(), so only the child moves and there is nothing to restore if
    // an assertion fails.
    Outcome outcome = run({"--section", c.section, "--workload", c.id, "--iterations", "1",
                           "--workload-gap", "0", "--skip-sysinfo", "--json", "--save-validation"},
                          "", outputs.path().string());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    veltrix::BenchmarkDocument* document = veltrix::document_from_json(outcome.out);
    ASSERT_NE(document, nullptr);
    auto* section = static_cast<veltrix::SectionNode*>(document->sections()[0]);
    ASSERT_EQ(section->workloads().size(), 1u);
    EXPECT_EQ(section->workload(0)->id, std::stoi(c.id));
    EXPECT_EQ(section->workload(0)->valid, c.valid);
    document->release();
    for (const std::string& file : c.files)
      EXPECT_TRUE(std::filesystem::is_regular_file(outputs.path() / file)) << file;
  }
  // Pictures follow the worker's current directory, not the one that holds its redirected streams.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "raw-output.png"));
}

}  // namespace
}  // namespace console
