/*
 * Shared plumbing for the compressor tests: it builds the input table once, passes bytes through
 * shell commands by way of temporary files, and wraps the compressor interface in calls that take
 * and return whole buffers. The shell helpers write the input to a file, redirect it into the
 * command and remove the file afterwards. Mismatches are recorded as gtest failures, so the
 * helpers have to run inside a test.
 */
#include "compression_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/sample_bytes.h"
#include "veltrix/check_exception.h"

namespace compression_test {
namespace {

// The process id keeps test programs running side by side apart; the serial number separates files
// of one process, such as two inputs that share the name "in".
std::string temp_path(const char* name) {
  static int serial = 0;
  return ::testing::TempDir() + "compression_" + std::to_string(getpid()) + "_" +
         std::to_string(serial++) + "_" + name;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// std::system returns a wait status, not an exit code. A command ended by a signal yields -1,
// which no real exit code (0 to 255) can equal.
int shell_status(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

const Bytes& mixed_3mib() {
  // 3 * 1048576 + 12345 = 3158073 bytes: six full 512 KiB blocks and a short seventh of 12345
  // bytes.
  static const Bytes bytes = test_support::mixed_bytes(3 * 1048576 + 12345, 38);
  return bytes;
}

const std::vector<Input>& round_trip_inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> list;
    list.push_back({"empty", {}});
    list.push_back({"one byte", {0x5a}});
    list.push_back({"128 KiB zeros", Bytes(131072, 0)});
    list.push_back({"128 KiB + 1 mixed", test_support::mixed_bytes(131073, 1)});
    list.push_back({"512 KiB random", test_support::random_bytes(524288, 2)});
    list.push_back({"512 KiB + 1 mixed", test_support::mixed_bytes(524289, 3)});
    list.push_back({"~3 MiB mixed", mixed_3mib()});
    list.push_back({"1 MiB random", test_support::random_bytes(1048576, 4)});
    return list;
  }();
  return inputs;
}

int run_with_input(const std::string& command, const Bytes& input) {
  const std::string in = temp_path("in");
  write_file(in, input);
  int status = shell_status(command + " < '" + in + "' > /dev/null 2>&1");
  std::remove(in.c_str());
  return status;
}

Bytes run_filter(const std::string& command, const Bytes& input) {
  const std::string in = temp_path("in");
  const std::string out = temp_path("out");
  write_file(in, input);
  int status = shell_status(command + " < '" + in + "' > '" + out + "'");
  EXPECT_EQ(status, 0) << command;
  // Output is read only after status 0, so what a failing command wrote halfway is never compared.
  Bytes result = status == 0 ? read_file(out) : Bytes();
  std::remove(in.c_str());
  std::remove(out.c_str());
  return result;
}

Bytes compress(compression::CompressionCodec codec, compression::CompressionLevel level,
               const Bytes& input, size_t capacity, int threads) {
  Bytes output(capacity);
  // Goes in as the capacity and comes back as the number of bytes written.
  size_t length = capacity;
  compression::create_compressor(codec, threads)
      ->compress(input.data(), input.size(), output.data(), &length, level);
  EXPECT_LE(length, capacity);
  output.resize(length);
  return output;
}

Bytes decompress(compression::CompressionCodec codec, const Bytes& compressed, size_t capacity) {
  Bytes output(capacity);
  size_t length = capacity;
  compression::create_compressor(codec, 1)
      ->decompress(compressed.data(), compressed.size(), output.data(), &length);
  EXPECT_LE(length, capacity);
  output.resize(length);
  return output;
}

void expect_check_failure(const std::function<void()>& call) {
  ::testing::internal::CaptureStderr();
  // EXPECT_THROW also catches exceptions of other types, so the capture begun above is ended on
  // those paths too.
  EXPECT_THROW(call(), veltrix::CheckException);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("check failed"), std::string::npos) << log;
}

void expect_runtime_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const std::runtime_error& error) {
    // Compares contents, since one side is a std::string. Exceptions of other types pass this
    // handler and reach gtest.
    EXPECT_EQ(error.what(), message);
  }
}

}  // namespace compression_test
