// The worker's command line: what each option stores, the order in which
// options apply, the identifier lists, and which mistakes fail the parse
// with which result and message.
#include "interface/console/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_test_support.h"
#include "interface/console/program_name.h"

namespace console {
namespace {

using test::FakeGpu;
using test::parse;
using testing::HasSubstr;

// Builds the label that names a table row in failure output. The separator is added only once
// there is text, so the label has no leading space.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST(CommandLineTest, NoOptionsLeaveEveryDefault) {
  const auto [result, o, errors] = parse({});
  EXPECT_EQ(result, kParseOk);
  EXPECT_EQ(errors, "");
  // Kind 1 is the CPU benchmark and 2 the GPU one, as the --cpu and --gpu rows below show.
  EXPECT_EQ(o.benchmark_kind, 1);
  EXPECT_TRUE(o.section_ids.empty());
  EXPECT_TRUE(o.workload_ids.empty());
  EXPECT_FALSE(o.sections_given || o.workloads_given || o.help || o.quiet);
  EXPECT_EQ(o.iterations, 0);
  EXPECT_EQ(o.workers, 0);
  EXPECT_EQ(o.dataset, 0);
  // The gap and the GPU numbers start at -1 because 0 is a valid argument for their options;
  // iterations and workers can start at 0 because their options refuse it.
  EXPECT_EQ(o.workload_gap, -1);
  EXPECT_EQ(o.upload_mode, kUploadAsk);
  EXPECT_TRUE(o.use_https);
  EXPECT_TRUE(o.check_validation);
  EXPECT_EQ(o.gpu_api, -1);
  EXPECT_EQ(o.gpu_platform_id, -1);
  EXPECT_EQ(o.gpu_device_id, -1);
}

// Options that parse and what each stores.
TEST(CommandLineTest, EachOptionStoresItsFields) {
  using Check = std::function<void(const ConsoleOptions&)>;
  struct Case {
    std::vector<std::string> words;
    Check check;
  };
  // Each row is parsed on its own and must succeed without error text. In rows with several
  // options the order is often the point: with --gpu and then --cpu, the last one decides the
  // kind.
  const std::vector<Case> cases = {
      {{"--help"}, [](auto& o) { EXPECT_TRUE(o.help); }},
      {{"-h"}, [](auto& o) { EXPECT_TRUE(o.help); }},
      {{"-?"}, [](auto& o) { EXPECT_TRUE(o.help); }},
      {{"-n?"}, [](auto& o) { EXPECT_TRUE(o.help); EXPECT_EQ(o.upload_mode, kUploadNever); }},
      {{"-q"}, [](auto& o) { EXPECT_FALSE(o.help || o.quiet); }},
      {{"--version"}, [](auto& o) { EXPECT_TRUE(o.version); EXPECT_FALSE(o.quiet); }},
      {{"--version-json"}, [](auto& o) { EXPECT_TRUE(o.version_json && o.quiet); }},
      {{"--language", "de"}, [](auto& o) { EXPECT_TRUE(o.language_given); EXPECT_EQ(o.language, "de"); }},
      {{"--verbose"}, [](auto& o) { EXPECT_TRUE(o.verbose); }},
      {{"--json"}, [](auto& o) {
         EXPECT_TRUE(o.json && o.quiet);
         EXPECT_EQ(o.upload_mode, kUploadNever);
       }},
      {{"--ministat"}, [](auto& o) {
         // One option changes several fields at once: besides its own flag it silences output,
         // skips the system information, fixes 20 iterations and turns uploading off.
         EXPECT_TRUE(o.ministat && o.quiet && o.skip_sysinfo);
         EXPECT_EQ(o.iterations, 20);
         EXPECT_EQ(o.upload_mode, kUploadNever);
       }},
      {{"--statistics"}, [](auto& o) { EXPECT_TRUE(o.statistics); }},
      {{"--sysinfo"}, [](auto& o) { EXPECT_TRUE(o.sysinfo); EXPECT_FALSE(o.quiet); }},
      {{"--sysinfo-json"}, [](auto& o) { EXPECT_TRUE(o.sysinfo_json && o.quiet); }},
      {{"--system-uuid"}, [](auto& o) { EXPECT_TRUE(o.system_uuid && o.quiet); }},
      {{"--frequency"}, [](auto& o) { EXPECT_TRUE(o.frequency); }},
      {{"--workload-list"}, [](auto& o) { EXPECT_TRUE(o.workload_list); }},
      {{"--workload-list-json"}, [](auto& o) { EXPECT_TRUE(o.workload_list_json && o.quiet); }},
      {{"--compute-list"}, [](auto& o) { EXPECT_TRUE(o.gpu_list); }},
      {{"--gpu-list-json"}, [](auto& o) { EXPECT_TRUE(o.gpu_list_json && o.quiet); }},
      {{"--smc", "--sysmon"}, [](auto& o) { EXPECT_TRUE(o.smc && o.sysmon); }},
      {{"--gpu", "--cpu"}, [](auto& o) { EXPECT_EQ(o.benchmark_kind, 1); }},
      {{"--gpu", "--iterations", "2"}, [](auto& o) {
         // The API name after --gpu is optional. The next word is an option, so it is not taken as
         // a name: gpu_api stays -1 and --iterations still gets its 2.
         EXPECT_EQ(o.benchmark_kind, 2);
         EXPECT_EQ(o.gpu_api, -1);
         EXPECT_EQ(o.iterations, 2);
       }},
      {{"--compute-api", "Metal"}, [](auto& o) { EXPECT_EQ(o.gpu_api, 2); }},
      {{"--gpu-api", "vulkan"}, [](auto& o) { EXPECT_EQ(o.gpu_api, 6); }},
      {{"--gpu-api-id", "1"}, [](auto& o) { EXPECT_EQ(o.gpu_api, 1); }},
      {{"--single-core"}, [](auto& o) {
         // The core options add their section to the set and mark the sections as given, just as
         // an explicit list does.
         EXPECT_EQ(o.section_ids, std::set<int>{1});
         EXPECT_TRUE(o.sections_given);
       }},
      {{"--multi-core", "4"}, [](auto& o) {
         // The worker count is optional but may stand as a separate word, so "4" is consumed here
         // and not refused as a stray word.
         EXPECT_EQ(o.section_ids, std::set<int>{2});
         EXPECT_EQ(o.workers, 4);
       }},
      {{"--multi-core=4"}, [](auto& o) { EXPECT_EQ(o.workers, 4); }},
      {{"--multi-core", "--iterations", "3"}, [](auto& o) {
         // With an option as the next word, --multi-core has no count. Workers stay 0, and the 3
         // belongs to --iterations.
         EXPECT_EQ(o.section_ids, std::set<int>{2});
         EXPECT_EQ(o.workers, 0);
         EXPECT_EQ(o.iterations, 3);
       }},
      {{"--single-core", "--multi-core"}, [](auto& o) { EXPECT_EQ(o.section_ids, (std::set<int>{1, 2})); }},
      {{"--cpu-workers", "6"}, [](auto& o) { EXPECT_EQ(o.workers, 6); }},
      {{"--workload-gap", "250"}, [](auto& o) { EXPECT_EQ(o.workload_gap, 250); }},
      {{"--workload-order", "Reverse"}, [](auto& o) { EXPECT_EQ(o.workload_order, 1); }},
      {{"--workload-order", "random"}, [](auto& o) { EXPECT_EQ(o.workload_order, 2); }},
      {{"--dataset", "Mobile"}, [](auto& o) { EXPECT_EQ(o.dataset, 1); }},
      {{"--dataset", "desktop"}, [](auto& o) { EXPECT_EQ(o.dataset, 2); }},
      // Later options overwrite what earlier ones set.
      {{"--turbo", "--iterations", "3"}, [](auto& o) {
         // --turbo alone would set one iteration, one worker, no gap and no upload. The later
         // --iterations replaces only the 1 with 3; in the opposite order, tested next, --turbo
         // wins.
         EXPECT_EQ(o.iterations, 3);
         EXPECT_EQ(o.workers, 1);
         EXPECT_EQ(o.workload_gap, 0);
         EXPECT_EQ(o.upload_mode, kUploadNever);
       }},
      {{"--iterations", "3", "--turbo"}, [](auto& o) { EXPECT_EQ(o.iterations, 1); }},
      {{"--no-upload", "-s"}, [](auto& o) { EXPECT_EQ(o.upload_mode, kUploadAlways); }},
      {{"--upload", "-n"}, [](auto& o) { EXPECT_EQ(o.upload_mode, kUploadNever); }},
      // Numbers: whole, within their option's range, ends included.
      {{"--iterations", "1", "--workload-gap", "0", "--workers", "1024"}, [](auto& o) {
         // The lowest values for iterations and gap and the highest for workers; one step beyond,
         // such as 0 iterations or 1025 workers, is refused in
         // OptionMistakesFailAfterReportingEachOne.
         EXPECT_EQ(o.iterations, 1);
         EXPECT_EQ(o.workload_gap, 0);
         EXPECT_EQ(o.workers, 1024);
       }},
      {{"--iterations", "+1000000", "--workload-gap", "3600000"}, [](auto& o) {
         // The upper ends of the two ranges. A leading plus sign is accepted as part of a whole
         // number.
         EXPECT_EQ(o.iterations, 1000000);
         EXPECT_EQ(o.workload_gap, 3600000);
       }},
      {{"--gpu-platform-id", "0", "--gpu-device-id", "2147483647", "--gpu"}, [](auto& o) {
         // 0 is a real index, distinct from the unset -1, and 2147483647 is the largest 32-bit
         // signed value. --gpu comes last on purpose: the identifiers need it, but that is checked
         // only after the options have been read.
         EXPECT_EQ(o.gpu_platform_id, 0);
         EXPECT_EQ(o.gpu_device_id, 2147483647);
       }},
      {{"--iter", "7"}, [](auto& o) { EXPECT_EQ(o.iterations, 7); }},
      {{"--iterations=8"}, [](auto& o) { EXPECT_EQ(o.iterations, 8); }},
      {{"--skip-sysinfo", "--working-set", "--validate", "--save-validation",
        "--save-visualization", "--backend", "--skip-validation"},
       [](auto& o) {
         EXPECT_TRUE(o.skip_sysinfo && o.working_set && o.validate && o.save_validation &&
                     o.save_visualization && o.backend);
         // This flag starts out true, so --skip-validation has to clear it. It is separate from
         // validate, which the same row sets to true.
         EXPECT_FALSE(o.check_validation);
       }},
      {{"--save-optimizer", "out.json", "--load-optimizer", "in.json"}, [](auto& o) {
         EXPECT_EQ(o.save_optimizer_path, "out.json");
         EXPECT_EQ(o.load_optimizer_path, "in.json");
       }},
      {{"--load", "r.json"}, [](auto& o) { EXPECT_TRUE(o.load); EXPECT_EQ(o.load_path, "r.json"); }},
      {{"-o", "a.json"}, [](auto& o) { EXPECT_TRUE(o.save); EXPECT_EQ(o.save_path, "a.json"); }},
      {{"-ob.json"}, [](auto& o) { EXPECT_EQ(o.save_path, "b.json"); }},
      {{"--save", "c.json"}, [](auto& o) { EXPECT_EQ(o.save_path, "c.json"); }},
      {{"--export-chart", "1", "--export-csv", "2", "--export-html", "3", "--export-json", "4",
        "--export-text", "5", "--export-xml", "6"},
       [](auto& o) {
         EXPECT_TRUE(o.export_chart && o.export_csv && o.export_html && o.export_json &&
                     o.export_text && o.export_xml);
         // Each path is a different digit, so the joined text also fails when two paths are stored
         // in each other's fields: swapping chart and CSV would give "213456".
         EXPECT_EQ(o.export_chart_path + o.export_csv_path + o.export_html_path +
                       o.export_json_path + o.export_text_path + o.export_xml_path,
                   "123456");
       }},
      {{"--browser", "127.0.0.1:8080", "--username", "u", "--password", "p", "--use-http"},
       [](auto& o) {
         EXPECT_EQ(o.browser, "127.0.0.1:8080");
         EXPECT_EQ(o.username, "u");
         EXPECT_EQ(o.password, "p");
         EXPECT_FALSE(o.use_https);
       }},
      {{"--use-http", "--use-https"}, [](auto& o) { EXPECT_TRUE(o.use_https); }},
      // Ignored options consume their argument, even one that looks like an
      // option.
      {{"--channel", "--iterations"}, [](auto& o) { EXPECT_EQ(o.iterations, 0); }},
      {{"--test", "--windows-qos-workaround", "--windows-sysinfo", "--history-enable",
        "--history-disable", "--history-purge", "--history-export", "--history-show", "1",
        "--history-delete", "2", "--history-directory", "d", "--history-list", "GPU"},
       [](auto& o) { EXPECT_FALSE(o.help); }},
  };
  for (const Case& c : cases) {
    // The checks live in lambdas far from this loop, so the trace is what ties a failed
    // expectation to its row.
    SCOPED_TRACE(joined(c.words));
    const auto parsed = parse(c.words);
    EXPECT_EQ(parsed.result, kParseOk);
    EXPECT_EQ(parsed.errors, "");
    c.check(parsed.options);
  }
}

TEST(CommandLineTest, Argv0BecomesTheProgramName) {
  // Gives the program a known name first, so that the later value can only come from --argv0. The
  // whole path is kept, not just its last part.
  set_program_name("veltrix_test");
  const auto parsed = parse({"--argv0", "/opt/veltrix/launcher"});
  EXPECT_EQ(parsed.result, kParseOk);
  EXPECT_EQ(parsed.options.argv0, "/opt/veltrix/launcher");
  EXPECT_EQ(program_name(), "/opt/veltrix/launcher");
}

TEST(CommandLineTest, HistoryListOfAnUnknownTypeIsReportedAndParsingGoesOn) {
  const auto parsed = parse({"--history-list", "Desktop", "--iterations", "2"});
  EXPECT_EQ(parsed.result, kParseOk);
  EXPECT_EQ(parsed.options.iterations, 2);
  // The word is reported in lower case, although it was given as "Desktop". The result stays
  // kParseOk, so the error text is the only sign of the problem.
  EXPECT_EQ(parsed.errors, "\"desktop\" is not a benchmark type: use cpu or gpu.\n");
}

// Mistakes in the options themselves fail the parse (the console main then
// shows the usage and ends with 255); each is reported, and parsing goes on
// so that a later one is reported too.
TEST(CommandLineTest, OptionMistakesFailAfterReportingEachOne) {
  // The messages are fragments that must all appear in the error text; a row with several mistakes
  // lists one for each.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> messages;
  };
  // Messages name the option by its main name, not the alias that was typed: --cpu-workers 1025 is
  // reported as --workers. Number checks cover the whole word, so "12x", " 12", "1e9" and "3.0"
  // are refused, and the twenty-digit number is refused instead of wrapping round.
  const std::vector<Case> cases = {
      {{"--bogus"}, {"unrecognized option '--bogus'"}},
      {{"-x"}, {"invalid option -- 'x'"}},
      {{"--iterations"}, {"option '--iterations' requires an argument"}},
      {{"-o"}, {"option requires an argument -- 'o'"}},
      {{"--help=yes"}, {"option '--help' doesn't allow an argument"}},
      {{"--comp"}, {"option '--comp' is ambiguous"}},
      {{"--dataset", "tablet"}, {"The option --dataset does not accept \"tablet\"."}},
      {{"--workload-order", "Sideways"},
       {"The option --workload-order does not accept \"sideways\"."}},
      {{"--gpu-api", "glide"}, {"The option --gpu-api does not accept \"glide\"."}},
      {{"--help", "--dataset", "tablet", "--bogus"},
       {"does not accept \"tablet\"", "unrecognized option '--bogus'"}},
      // A number that is not whole, or outside its option's range, names the
      // option and its range instead of running a default in its place.
      {{"--iterations", "-1"},
       {"The option --iterations needs a whole number from 1 to 1000000, not \"-1\"."}},
      {{"--iterations", "0"}, {"--iterations needs a whole number from 1 to 1000000"}},
      {{"--iterations", "abc"}, {"--iterations needs a whole number", "\"abc\""}},
      {{"--iterations", "99999999999999999999"}, {"--iterations needs", "\"99999999999999999999\""}},
      {{"--iterations", "1e9"}, {"--iterations needs", "\"1e9\""}},
      {{"--iterations", " 12"}, {"--iterations needs"}},
      {{"--iterations", "12x"}, {"--iterations needs"}},
      {{"--iterations", ""}, {"--iterations needs"}},
      {{"--workload-gap", "abc"}, {"--workload-gap needs a whole number from 0 to 3600000"}},
      {{"--workload-gap", "-5"}, {"--workload-gap needs"}},
      {{"--workers", "-3"}, {"--workers needs a whole number from 1 to 1024, not \"-3\""}},
      {{"--cpu-workers", "1025"}, {"--workers needs"}},
      {{"--multi-core=abc"}, {"--multi-core needs a whole number from 1 to 1024"}},
      {{"--multi-core", "0"}, {"--multi-core needs"}},
      {{"--gpu-device-id", "-2"}, {"--gpu-device-id needs"}},
      {{"--gpu-platform-id", "x"}, {"--gpu-platform-id needs"}},
      {{"--gpu-api-id", "3.0"}, {"--gpu-api-id needs"}},
      // A stray word is refused, wherever it stands.
      {{"foo"}, {"\"foo\" is not an option"}},
      {{"--iterations", "2", "r.json", "--cpu"}, {"\"r.json\" is not an option"}},
      {{"--iterations", "abc", "stray"}, {"--iterations needs", "\"stray\" is not an option"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const auto parsed = parse(c.words);
    EXPECT_EQ(parsed.result, kParseBadOption);
    // Fragments are searched for independently, so the rows do not fix the order in which several
    // mistakes are reported.
    for (const std::string& message : c.messages) EXPECT_THAT(parsed.errors, HasSubstr(message));
  }
  // A value that no option accepts leaves the field alone.
  EXPECT_EQ(parse({"--dataset", "tablet"}).options.dataset, 0);
  EXPECT_EQ(parse({"--iterations", "-3"}).options.iterations, 0);
  EXPECT_EQ(parse({"--multi-core=abc"}).options.workers, 0);
}

TEST(CommandLineTest, RefusedOptionsStopTheParseAtOnce) {
  for (const std::string& option :
       std::vector<std::string>{"--ai", "--ai-list", "--ai-list-json", "--download-eps", "--genai", "--genai-list",
        "--genai-list-json", "--endurance", "--battery"}) {
    SCOPED_TRACE(option);
    // The section list after the option is wrong as well. Had parsing gone on, it could have ended
    // in kParseBadSections; the exact text below also rules out a second message.
    const auto parsed = parse({option, "--section", "99"});
    EXPECT_EQ(parsed.result, kParseRefused);
    EXPECT_EQ(parsed.errors, "The option " + option + " is not available on this platform.\n");
  }
  for (const std::string& option :
       std::vector<std::string>{"--ai-framework", "--ai-backend", "--ai-device", "--genai-model-directory",
        "--genai-framework", "--genai-backend", "--genai-device", "--endurance-runtime",
        "--dim-screen"}) {
    SCOPED_TRACE(option);
    // These options take an argument, so one is supplied; otherwise the missing argument would be
    // the mistake, not the refused option.
    const auto parsed = parse({option, "x"});
    EXPECT_EQ(parsed.result, kParseRefused);
    EXPECT_THAT(parsed.errors, HasSubstr("The option " + option + " is not"));
  }
  // The list above passes --battery without a value. With one attached it must still be refused,
  // not reported as an option that allows no argument.
  EXPECT_EQ(parse({"--battery=low"}).result, kParseRefused);
}

// A shortened name that fits several options is ambiguous unless they all
// do the same thing; the first of them in the table then names it.
TEST(CommandLineTest, PrefixesOfOptionsThatShareAHandler) {
  // Here the whole error text is compared, not a fragment, so the chosen option name and the order
  // of the possibilities are both fixed.
  struct Case {
    std::vector<std::string> words;
    int result;
    std::string errors;
  };
  // "--history-e" fits both --history-enable and --history-export, which are ignored alike, so it
  // parses. "--ai-l" fits --ai-list and --ai-list-json, both refused, and the message takes the
  // first name. "--gpu-l" stays ambiguous because a plain listing and a JSON listing do different
  // things.
  const std::vector<Case> cases = {
      {{"--history-e"}, kParseOk, ""},
      {{"--windows-"}, kParseOk, ""},
      {{"--compute-list-"}, kParseOk, ""},
      {{"--ai-l"}, kParseRefused, "The option --ai-list is not available on this platform.\n"},
      {{"--genai-l"}, kParseRefused,
       "The option --genai-list is not available on this platform.\n"},
      // Same handler, different argument kinds.
      {{"--history-d"}, kParseBadOption,
       "veltrix_test: option '--history-d' is ambiguous; possibilities: '--history-disable' "
       "'--history-delete' '--history-directory'\n"},
      {{"--gpu-l"}, kParseBadOption,
       "veltrix_test: option '--gpu-l' is ambiguous; possibilities: '--gpu-list' "
       "'--gpu-list-json'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const auto parsed = parse(c.words);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(parsed.errors, c.errors);
  }
  // The trailing hyphen excludes --compute-list itself, so the shortened name selects the JSON
  // listing.
  EXPECT_TRUE(parse({"--compute-list-"}).options.gpu_list_json);
  // The compute spelling of an option stores into the same field as its gpu spelling.
  EXPECT_EQ(parse({"--gpu", "--compute-device-id", "3"}).options.gpu_device_id, 3);
}

TEST(CommandLineTest, ParsesIdentifierRanges) {
  // A range is a pair of first and last identifier, both included; a single number becomes a pair
  // with equal ends.
  struct Case {
    std::string text;
    IdRanges ranges;
  };
  // Spaces around a number and one trailing comma are tolerated. An empty result means the list is
  // unusable: "2-1" runs backwards, "1-" lacks its end and "1-2-3" has one part too many. None of
  // these throw, so callers have to treat an empty result as a failure.
  const std::vector<Case> cases = {
      {"1,2", {{1, 1}, {2, 2}}},
      {"101,201-203", {{101, 101}, {201, 203}}},
      {"1,", {{1, 1}}},
      {" 7 \t\n", {{7, 7}}},
      {"3-3", {{3, 3}}},
      {"2-1", {}},
      {"1-", {}},
      {"1-2-3", {}},
      {"", {}},
      {" ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(parse_id_ranges(c.text), c.ranges);
  }
}

TEST(CommandLineTest, IdentifierListsWithoutANumberThrowNamingTheList) {
  // Unlike the malformed ranges above, these contain an item that does not start with a number:
  // nothing between two commas, only blanks, a range without its start, or a letter.
  for (const std::string& text : std::vector<std::string>{"1,,2", " , ", "-3", "a"}) {
    SCOPED_TRACE(text);
    try {
      parse_id_ranges(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      // The message must quote the complete list as it was given, not only the item that failed.
      EXPECT_THAT(error.what(), HasSubstr("\"" + text + "\""));
    }
  }
  // The digits are fine but the value exceeds a 32-bit int, so the exception type differs from
  // that of a missing number. Code catching only std::invalid_argument would let it pass.
  EXPECT_THROW(parse_id_ranges("99999999999"), std::out_of_range);
  // They leave the parser, which the worker's entry point reports.
  EXPECT_THROW(parse({"--section", " , "}), std::invalid_argument);
}

TEST(CommandLineTest, SectionLists) {
  struct Case {
    std::vector<std::string> words;
    int result;
    std::set<int> sections;
  };
  // A second --section replaces the first, so 1 and then 2 leaves {2}, while --single-core adds to
  // the list and gives {1, 2}. An unknown identifier such as 3 fails the whole list, even when the
  // range began with valid ones.
  const std::vector<Case> cases = {
      {{"--section", "1,2"}, kParseOk, {1, 2}},
      {{"--section", "1 , 2"}, kParseOk, {1, 2}},
      {{"--section", "1", "--section", "2"}, kParseOk, {2}},
      {{"--section", "2", "--single-core"}, kParseOk, {1, 2}},
      {{"--section", "2-1"}, kParseBadSections, {}},
      {{"--section", ""}, kParseBadSections, {}},
      {{"--section", "3"}, kParseBadSections, {}},
      {{"--section", "1-3"}, kParseBadSections, {}},
      // 1, 2 and 10 are inserted, a combination the catalogue rejects.
      {{"--section", "1-10"}, kParseBadSections, {}},
      {{"--section", "1,10"}, kParseBadSections, {}},
      // The section list fails before help is looked at.
      {{"--help", "--section", "99"}, kParseBadSections, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const auto parsed = parse(c.words);
    EXPECT_EQ(parsed.result, c.result);
    // A bad section list prints nothing here; the result code alone carries the failure to the
    // caller.
    EXPECT_EQ(parsed.errors, "");
    if (c.result == kParseOk) {
      // The set is compared only after success, because a failed list can leave some identifiers
      // behind, as AddIdsKeepWhatEarlierRangesInserted shows.
      EXPECT_EQ(parsed.options.section_ids, c.sections);
      EXPECT_TRUE(parsed.options.sections_given);
    }
  }
}

// Whether this machine can run the GPU section is the run command's
// question; the parser only checks the combination.
TEST(CommandLineTest, TheGpuSectionStandsAlone) {
  FakeGpu none(false);
  EXPECT_EQ(parse({"--section", "10"}).result, kParseOk);
  // Section 10 cannot be joined with a CPU section, whether that one comes from a list or from a
  // core option, and in either order on the command line.
  EXPECT_EQ(parse({"--section", "10", "--single-core"}).result, kParseBadSections);
  EXPECT_EQ(parse({"--multi-core", "--section", "10"}).result, kParseBadSections);
}

TEST(CommandLineTest, WorkloadListsResolveAgainstTheFirstSection) {
  struct Case {
    std::vector<std::string> words;
    int result;
    std::set<int> sections;
    std::set<int> workloads;
  };
  // Without --section the benchmark kind chooses the section: 1 by default, 10 with --gpu.
  // Workloads are resolved after the options are read, so a --section written later still counts.
  // 302 belongs to section 10 and fails under section 1, just as 101 fails under 10. In the last
  // row the section error wins, because sections are checked first.
  const std::vector<Case> cases = {
      {{"--workload", "201-203"}, kParseOk, {1}, {201, 202, 203}},
      {{"--gpu", "--workload", "302"}, kParseOk, {10}, {302}},
      {{"--workload", "101-105", "--section", "2"}, kParseOk, {2}, {101, 102, 103, 104, 105}},
      // The CPU sections share one factory map.
      {{"--workload", "102,301,410", "--section", "2"}, kParseOk, {2}, {102, 301, 410}},
      {{"--workload", "101", "--workload", "103"}, kParseOk, {1}, {103}},
      // Without --gpu the GPU section resolves its own workloads.
      {{"--section", "10", "--workload", "302"}, kParseOk, {10}, {302}},
      {{"--workload", "302"}, kParseBadWorkloads, {}, {}},
      {{"--workload", "101-999"}, kParseBadWorkloads, {}, {}},
      {{"--workload", "105-101"}, kParseBadWorkloads, {}, {}},
      {{"--workload", ""}, kParseBadWorkloads, {}, {}},
      {{"--gpu", "--section", "10", "--workload", "101"}, kParseBadWorkloads, {}, {}},
      {{"--section", "1,10", "--workload", "101"}, kParseBadSections, {}, {}},
  };
  FakeGpu gpu;
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const auto parsed = parse(c.words);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(parsed.errors, "");
    if (c.result == kParseOk) {
      EXPECT_EQ(parsed.options.section_ids, c.sections);
      // A repeated --workload replaces the earlier list: 101 and then 103 leaves only 103.
      EXPECT_EQ(parsed.options.workload_ids, c.workloads);
      EXPECT_TRUE(parsed.options.workloads_given);
    }
  }
}

// Insertion is not undone on failure: {1, 1} is stored before {3, 3} is rejected, and 101 and 102
// stay when 999 fails. Callers must not read a set as complete unless the result is kParseOk.
TEST(CommandLineTest, AddIdsKeepWhatEarlierRangesInserted) {
  std::set<int> sections;
  EXPECT_EQ(add_section_ids({{1, 1}, {3, 3}}, sections), kParseBadSections);
  EXPECT_EQ(sections, std::set<int>{1});
  std::set<int> workloads;
  EXPECT_EQ(add_workload_ids({{101, 102}, {999, 999}}, {1}, workloads), kParseBadWorkloads);
  EXPECT_EQ(workloads, (std::set<int>{101, 102}));
  // No ranges means nothing to resolve, which succeeds even without a section.
  EXPECT_EQ(add_workload_ids({}, {}, workloads), kParseOk);
  // 101 is already in the set, but with no section to look it up in, the range is still rejected.
  EXPECT_EQ(add_workload_ids({{101, 101}}, {}, workloads), kParseBadWorkloads);
}

TEST(CommandLineTest, GpuApiChoices) {
  {
    // Lives only inside this block, so its GPU is gone before the fake without one is set up
    // below.
    FakeGpu gpu;
    // The name is matched without regard to case, and here it is a separate word after --gpu.
    for (const std::string& word : std::vector<std::string>{"opencl", "OpenCL"}) {
      SCOPED_TRACE(word);
      const auto parsed = parse({"--gpu", word});
      EXPECT_EQ(parsed.result, kParseOk);
      EXPECT_EQ(parsed.options.benchmark_kind, 2);
      EXPECT_EQ(parsed.options.gpu_api, 3);
    }
    // Both other spellings select the same API, with the value attached or as a separate word.
    EXPECT_EQ(parse({"--compute=opencl"}).options.gpu_api, 3);
    EXPECT_EQ(parse({"--compute-benchmark", "opencl"}).options.gpu_api, 3);
  }
  FakeGpu none(false);
  struct Case {
    std::vector<std::string> words;
    int result;
    std::string message;
  };
  // A known API that the machine lacks and an unknown word give different messages; only the
  // latter lists the choices, with the word in lower case. An empty value after the equals sign
  // counts as an unknown word, not as a missing one. Platform and device numbers are not compared
  // with the machine's devices here, so 1 and 2 pass without a GPU.
  const std::vector<Case> cases = {
      {{"--gpu", "cuda"}, kParseRefused, "The compute API CUDA is not available on this machine.\n"},
      {{"--gpu", "opencl"}, kParseRefused, "The compute API OpenCL is not available on this machine.\n"},
      {{"--gpu", "Glide", "--ai"}, kParseRefused,
       "\"glide\" is not a compute API: use cuda, metal, opencl or vulkan.\n"},
      {{"--gpu="}, kParseRefused, "\"\" is not a compute API: use cuda, metal, opencl or vulkan.\n"},
      // The API is only checked for the GPU benchmark.
      {{"--gpu-api", "metal"}, kParseOk, ""},
      {{"--gpu-device-id", "0"}, kParseRefused,
       "--gpu-platform-id and --gpu-device-id need the GPU compute benchmark (--gpu).\n"},
      {{"--gpu-platform-id", "0"}, kParseRefused, "(--gpu).\n"},
      {{"--gpu", "--gpu-platform-id", "1", "--gpu-device-id", "2"}, kParseOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const auto parsed = parse(c.words);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_THAT(parsed.errors, HasSubstr(c.message));
  }
  EXPECT_EQ(parse({"--gpu", "--gpu-platform-id", "1", "--gpu-device-id", "2"}).options.gpu_device_id, 2);
  // The run command makes a GPU-section run a GPU benchmark later; the
  // parser tests the kind as the options left it.
  FakeGpu gpu;
  // Choosing section 10 leaves the benchmark kind at 1, so a device identifier is refused even
  // though a GPU is present.
  EXPECT_EQ(parse({"--section", "10", "--gpu-device-id", "0"}).result, kParseRefused);
  // An identifier that names no API has no name to report.
  EXPECT_THROW(parse({"--gpu", "--gpu-api-id", "5"}), std::out_of_range);
}

// A failed parse must leave nothing behind that affects the next one: the second call has to start
// at its own first word, succeed and store 4.
TEST(CommandLineTest, ParsesAgainInTheSameProcess) {
  EXPECT_EQ(parse({"--bogus"}).result, kParseBadOption);
  const auto parsed = parse({"--iterations", "4"});
  EXPECT_EQ(parsed.result, kParseOk);
  EXPECT_EQ(parsed.options.iterations, 4);
}

}  // namespace
}  // namespace console
