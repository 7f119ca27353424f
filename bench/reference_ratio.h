// The main of every benchmark program: runs the registered benchmarks with
// the console reporter, then prints how our time compares with each
// reference implementation's.
#pragma once

namespace bench {

// Benchmarks named "<case>/veltrix" time our code; any other benchmark named
// "<case>/<reference>" times a reference doing the same job;
// "<case>/veltrix_<body>" times our code with one instruction-set body
// forced by name, compared with the references like "veltrix". After the usual
// report, one line per reference that ran without error:
//   "<case>: veltrix / <reference> = <ratio> (<ours> ms / <theirs> ms)"
// with real (wall) times per iteration, medians over repetitions. A case
// missing either side prints nothing. Returns the program's exit status.
int run_with_reference_ratios(int argc, char** argv);

}  // namespace bench
