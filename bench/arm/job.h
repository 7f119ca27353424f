// What the two count drivers share: the jobs' seeded inputs and the one
// line each run prints for scripts/run-arm-counts.
#pragma once

#include <cmath>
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

// The grey photograph of bench/arm/photo_grey.py, width × height bytes;
// exits when the file is missing or of another size.
inline std::vector<unsigned char> photo_bytes(const char* path, int width, int height) {
  std::vector<unsigned char> out(static_cast<size_t>(width) * height);
  FILE* file = std::fopen(path, "rb");
  const bool whole = file != nullptr && std::fread(out.data(), 1, out.size(), file) == out.size() &&
                     std::fgetc(file) == EOF;
  if (file != nullptr) std::fclose(file);
  if (!whole) {
    std::fprintf(stderr, "%s: not a %d x %d grey picture\n", path, width, height);
    std::exit(1);
  }
  return out;
}

// The 400-sample frames of `signal` every 160 samples, Hann-weighted as
// the spectrogram takes them: `count` frames of 400 floats into `out`.
inline void hann_frames(const std::vector<float>& signal, int count, float* out) {
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < 400; ++j) {
      const size_t at = static_cast<size_t>(i) * 160 + j;
      const float hann = 0.5f * (1.0f - std::cos(static_cast<float>(2.0 * M_PI * j / 400)));
      out[static_cast<size_t>(i) * 400 + j] = at < signal.size() ? hann * signal[at] : 0.0f;
    }
}

// A speech-like signal in [-1, 1]: two drifting tones and noise.
inline std::vector<float> speech_like(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    out[i] = 0.5f * std::sin(6.2831853f * (220.0f + 40.0f * t) * t) +
             0.3f * std::sin(6.2831853f * 1250.0f * t) + noise(rng);
  }
  return out;
}

// A mel-like bank of 80 triangles over 201 bins, row-major.
inline std::vector<float> triangle_bank(int n_mel, int n_fft) {
  std::vector<float> bank(static_cast<size_t>(n_mel) * n_fft, 0.0f);
  for (int m = 0; m < n_mel; ++m) {
    const float centre = 1.0f + static_cast<float>(m) * (n_fft - 3) / n_mel;
    const float half = 1.5f + static_cast<float>(m) / 16.0f;
    for (int k = 0; k < n_fft; ++k) {
      const float w = 1.0f - std::fabs(static_cast<float>(k) - centre) / half;
      if (w > 0.0f) bank[static_cast<size_t>(m) * n_fft + k] = w / half;
    }
  }
  return bank;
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
