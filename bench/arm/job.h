// What the two count drivers share: the jobs' seeded inputs and the one
// line each run prints for scripts/run-arm-counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace armcount {

// A job's name and its integer arguments from the command line.
struct Job {
  std::string name;
  std::vector<int> args;
  // Argument i, or exits with a message when it is missing or not positive.
  int arg(size_t i) const {
    if (i >= args.size() || args[i] <= 0) {
      std::fprintf(stderr, "%s: argument %zu missing or not positive\n", name.c_str(), i + 1);
      std::exit(2);
    }
    return args[i];
  }
};

inline Job parse_job(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <job> [sizes...]\n", argv[0]);
    std::exit(2);
  }
  Job job{argv[1], {}};
  for (int i = 2; i < argc; ++i) job.args.push_back(std::atoi(argv[i]));
  return job;
}

inline std::vector<float> random_floats(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = value(rng);
  return v;
}

inline std::vector<int8_t> random_int8(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(-128, 127);
  std::vector<int8_t> v(count);
  for (int8_t& x : v) x = static_cast<int8_t>(value(rng));
  return v;
}

// Seeded bytes of a picture with structure: 8×8 blocks of four levels plus
// noise, so that corner and edge detectors find work on both sides.
inline std::vector<unsigned char> picture_bytes(int width, int height, int channels,
                                                unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> out(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        const int level = static_cast<int>(((x / 8) * 7 + (y / 8) * 13 + c) % 4) * 60;
        out[(static_cast<size_t>(y) * width + x) * channels + c] =
            static_cast<unsigned char>(level + static_cast<int>(rng() % 24));
      }
  return out;
}

// The run's result: the body or library path that ran and the work done
// (multiply-accumulates or output elements), which the counts divide.
inline void report(const std::string& body, double units) {
  std::printf("body %s\nunits %.0f\n", body.c_str(), units);
}

[[noreturn]] inline void unknown_job(const Job& job) {
  std::fprintf(stderr, "unknown job %s\n", job.name.c_str());
  std::exit(2);
}

}  // namespace armcount
