// The files the worker reads and writes for the user: loaded result
// documents, saves and exports. Reads are bounded and writes replace a file
// whole or not at all, so neither a stray path nor a full disk costs data.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// The largest file --load reads. A genuine result is well under a megabyte;
// this leaves room for any future one while keeping /dev/zero or a huge
// array from exhausting memory.
constexpr uint64_t kMaxResultFileBytes = 64ull << 20;

// The whole text of the regular file at `path`, or false with `problem` set
// to the message text to show: "not found", a directory, not a regular file
// (devices, pipes and sockets are never opened for reading), over
// kMaxResultFileBytes, or another read error with its reason.
bool read_result_file(const std::string& path, std::string& text, std::string& problem);

// Empty when `path` can be written later: its directory exists and is
// writable, and the path is not a directory. Otherwise the reason (the
// system's own text). Creates nothing, so a run refused afterwards leaves
// no empty file behind.
std::string output_path_problem(const std::string& path);

// Writes `text` to a new file beside `path`, flushes it to the disk and
// renames it over `path`, so a reader sees the old file or the new one,
// never a part. The file keeps an existing file's permissions, else gets
// the usual 0666 less the umask. False with the reason in `problem` when any
// step fails; the temporary file is then removed and an earlier file at
// `path` is left as it was.
bool replace_file(const std::string& text, const std::string& path, std::string& problem);

}  // namespace console
