// Packs a host directory tree into a kvrx archive.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvrx {

// Every problem found in the input tree, one message per line in what().
class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::vector<std::string>& problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

struct PackOptions {
  // When not empty, the tree is packed below one top-level directory of this
  // name (the workload archive's "workload").
  std::string prefix;
};

// Packs the regular files and directories below `input` into `output`.
//
// The archive is a function of the tree's names and contents only: entries
// sorted by name bytes in each directory, no timestamps, so the same tree
// gives the same bytes. Layout: header; file contents in depth-first order,
// each 8-byte aligned; the directories' records ("." and ".." first; the
// root's ".." is the root); the extent table (root first). Files named
// ".gitkeep" only keep empty directories in git and are not packed.
//
// Refused with PackError, and no output written: symbolic links and other
// non-regular files, names of 60 bytes or more, two paths equal ignoring
// ASCII case, files of 2 GiB or more, a missing input directory, and a file
// that changes size while it is copied. I/O failures on the output also
// throw PackError. The output appears atomically (written aside, renamed).
void pack_tree(const std::filesystem::path& input, const std::filesystem::path& output,
               const PackOptions& options = {});

}  // namespace kvrx
