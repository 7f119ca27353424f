/*
 * Loads result documents into memory and puts saved ones in place, with failures returned as text
 * for the user. read_result_file checks type and size on the open descriptor, then reads in blocks
 * under the limit; its problems are complete messages from the string table. output_path_problem
 * and replace_file give only the system's reason. replace_file fills a temporary file beside the
 * target and renames it as the last step.
 */
#include "interface/console/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/string_table.h"

namespace console {
namespace {

std::string message(const std::string& key, const std::string& arg1,
                    const std::string& arg2 = "") {
  return base::StringTable::instance()->get_string(key, arg1, arg2, "", "");
}

std::string system_reason(int error) { return std::strerror(error); }

// Closes on every path out, so an early return leaks no descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reported an error (a late write error).
  bool close() {
    // The member is cleared first, so the destructor cannot close the same number again after
    // another open has reused it.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string directory_of(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare "out.json" has no parent and gives ".", while "a/out.json" gives "a".
  return parent.empty() ? "." : parent;
}

}  // namespace

bool read_result_file(const std::string& path, std::string& text, std::string& problem) {
  // Non-blocking, so a named pipe with no writer cannot hang the open; the
  // file type is checked on the opened file, not on a name that may change.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    problem = error == ENOENT ? message("console_error_load_missing", path)
                              : message("console_error_load_read", path, system_reason(error));
    return false;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    problem = message("console_error_load_read", path, system_reason(errno));
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    problem = message("console_error_load_directory", path);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = message("console_error_load_special", path);
    return false;
  }
  const std::string limit = std::to_string(kMaxResultFileBytes);
  // A file of exactly the limit, 67108864 bytes, still passes.
  if (static_cast<uint64_t>(status.st_size) > kMaxResultFileBytes) {
    problem = message("console_error_load_size", path, limit);
    return false;
  }
  // The size can grow after fstat: read at most one byte past the limit.
  text.clear();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal arrived before any data did; nothing was consumed, so the read is simply
      // repeated.
      if (errno == EINTR) continue;
      problem = message("console_error_load_read", path, system_reason(errno));
      return false;
    }
    if (got == 0) break;
    text.append(buffer.data(), static_cast<size_t>(got));
    if (text.size() > kMaxResultFileBytes) {
      problem = message("console_error_load_size", path, limit);
      text.clear();
      return false;
    }
  }
  return true;
}

std::string output_path_problem(const std::string& path) {
  // Without this check directory_of would turn the empty path into "." and the path would pass.
  if (path.empty()) return system_reason(ENOENT);
  struct stat status {};
  // A failing stat is no problem here, since the file need not exist yet.
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return system_reason(EISDIR);
  const std::string directory = directory_of(path);
  if (::stat(directory.c_str(), &status) != 0) return system_reason(errno);
  if (!S_ISDIR(status.st_mode)) return system_reason(ENOTDIR);
  // Creating and renaming a file changes its directory, which takes write and search permission
  // there, not on the file.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return system_reason(errno);
  return "";
}

bool replace_file(const std::string& text, const std::string& path, std::string& problem) {
  const std::filesystem::path target(path);
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // "a/out.json" gives "a/.out.json.XXXXXX", and mkostemp overwrites the X's in place, so the
  // string then holds the real name.
  std::string pattern =
      (std::filesystem::path(directory_of(path)) / ("." + target.filename().string() + ".XXXXXX"))
          .string();
  FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.get() < 0) {
    problem = system_reason(errno);
    return false;
  }
  const std::string temporary = pattern;
  // Takes the error as an argument, so errno is read at the failing call, before strerror or
  // unlink can change it.
  const auto fail = [&](int error) {
    problem = system_reason(error);
    ::unlink(temporary.c_str());
    return false;
  };

  struct stat existing {};
  mode_t mode = 0;
  if (::stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so the old one is put back at once. A mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // mkostemp creates the file for its owner only, so the wanted mode has to be set explicitly.
  if (::fchmod(file.get(), mode) != 0) return fail(errno);

  size_t written = 0;
  // A write may take fewer bytes than offered; the next one continues at the first unwritten byte.
  // Empty text skips the loop and yields an empty file.
  while (written < text.size()) {
    const ssize_t put = ::write(file.get(), text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<size_t>(put);
  }
  // Without the flush a crash soon after the rename could leave an empty
  // file where the old one was.
  if (::fsync(file.get()) != 0) return fail(errno);
  // Closed before the rename, so an error reported this late still leaves the old file in place.
  if (!file.close()) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  return true;
}

}  // namespace console
