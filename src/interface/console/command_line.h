// The worker's command line: parsing it into ConsoleOptions, the identifier
// lists of --section and --workload, and the checks that can be made before
// anything runs. The option vocabulary is the one of ConsoleOptions.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "interface/console/console_options.h"

namespace console {

// Results of parse_command_line. Any result but kParseOk means the command
// line is unusable: the console main shows the usage and ends with 255.
constexpr int kParseOk = 0;
// A refused option, an unknown API word after --gpu, an unavailable compute
// API, or GPU platform or device identifiers without the GPU benchmark; a
// message on standard error says which.
constexpr int kParseRefused = 1;
// A --section list that is empty or malformed, names an unavailable
// section, or a combination the catalogue rejects; no message.
constexpr int kParseBadSections = 2;
// A --workload list that is empty or malformed, or names a workload the
// first chosen section lacks; no message.
constexpr int kParseBadWorkloads = 4;
// An unknown option, a missing option argument (the option parser's own
// message on standard error), an unknown word after --dataset,
// --workload-order or --gpu-api ("console_error_option_value"), a number
// that is not whole or not in its option's range
// ("console_error_option_number": --iterations 1..1000000, --workers and
// --multi-core 1..1024, --workload-gap 0..3600000 ms, the GPU identifiers
// 0..2147483647), or a word that is no option ("console_error_positional").
constexpr int kParseBadOption = 8;

// Identifier ranges (first, last), first <= last, in the order given.
using IdRanges = std::vector<std::pair<int, int>>;

// Fills `options` from argv[1..argc-1] (argv[0] names the program in the
// option parser's messages). Options apply in command-line order, a later one
// overwriting what an earlier one set; a word that is not an option (nor
// the value of one) is refused; a long name may be shortened to any unambiguous prefix. Parsing
// stops at once at a refused option, an unknown --gpu word and an unusable
// --section or --workload list; other mistakes are reported and parsing goes
// on, so that every one of them is shown. Resets the process-wide option
// parser first, so it may run again on a fresh record; main thread only.
// Throws what parse_id_ranges throws.
int parse_command_line(ConsoleOptions& options, int argc, char** argv);

// The ranges of a list such as "101,201-203": trimmed, split at "," (a final
// "," adds nothing), each piece a number or "first-last". Empty when the text
// is empty, a piece has other than two parts around "-", or last < first. A
// piece without a number (" , ", "1,,2") throws std::invalid_argument and a
// number beyond int std::out_of_range, both naming the list.
IdRanges parse_id_ranges(const std::string& text);

// Inserts into `section_ids` every available section (1, 2, 10) within each
// range. Returns kParseBadSections, keeping what earlier ranges inserted, as
// soon as a range starts or ends at a section that is not available; else 0.
int add_section_ids(const IdRanges& ranges, std::set<int>& section_ids);

// Inserts into `workload_ids` every workload within each range that the
// smallest of `section_ids` has a factory for. Returns kParseBadWorkloads
// when there are ranges but no section, or a range starts or ends at a
// workload that section lacks (earlier ranges stay inserted); else 0. No
// ranges: 0 at once.
int add_workload_ids(const IdRanges& ranges, const std::set<int>& section_ids,
                     std::set<int>& workload_ids);

}  // namespace console
