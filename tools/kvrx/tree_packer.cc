/*
 * Turns a directory tree into an archive in two phases, a scan and a write. Scanner builds a tree
 * of Nodes and collects problems instead of stopping at the first; pack_tree() starts writing only
 * if there are none. write_archive() then numbers the nodes and fixes all offsets before it opens
 * the output, because the header comes first and already names the table's place. Output writes
 * strictly forward and tracks its position, so the writing loops must visit the nodes in the order
 * the layout used. The result replaces the target by a rename at the end.
 */
#include "kvrx/tree_packer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <system_error>

#include "base/archive/archive_format.h"

namespace kvrx {
namespace {

namespace fs = std::filesystem;
namespace format = base::archive_format;

// Assets carry 32-bit lengths and the archive file system uses int
// positions, so every file stays below 2 GiB.
constexpr uint64_t kFileSizeLimit = uint64_t{1} << 31;
constexpr int64_t kAlignment = 8;
const char kKeepFile[] = ".gitkeep";

std::string join_problems(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) {
    if (!text.empty()) text += '\n';
    text += problem;
  }
  return text;
}

// One file or directory. The scan sets the name, the source and a file's length; number() sets
// extent and parent; write_archive() sets the offset and a directory's length. Children are held
// by value, so pointers to nodes stay valid only while no `children` vector changes, which is why
// numbering waits until the tree is complete.
struct Node {
  std::string name;
  bool directory = false;
  fs::path source;  // files only
  std::vector<Node> children;
  int32_t extent = 0;
  int32_t parent = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

// Folds A to Z only and ignores the locale; the bytes of non-ASCII letters stay as they are, so
// names that differ in the case of such letters remain distinct.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

class Scanner {
 public:
  explicit Scanner(fs::path input) : input_(std::move(input)) {}

  // Adds at most one problem for a name and returns normally, so the scan goes on. put_record()
  // relies on the length limit: a longer name would make its padding count wrap around.
  void check_name(const std::string& name, const fs::path& where) {
    if (name.empty() || name == "." || name == "..")
      problems_.push_back(fmt::format("\"{}\": \"{}\" cannot be an archive name", where.string(), name));
    else if (name.size() > static_cast<size_t>(format::kMaxNameLength))
      problems_.push_back(fmt::format("\"{}\": name is {} bytes; names must be shorter than {} bytes",
                                      where.string(), name.size(), format::kNameFieldSize));
    else if (name.find('\0') != std::string::npos)
      problems_.push_back(fmt::format("\"{}\": name holds a NUL byte", where.string()));
  }

  // Claims an archive path; two paths equal ignoring case cannot both be
  // packed, since assets are cached under lower-cased paths.
  void claim(const std::string& archive_path, const fs::path& where) {
    // emplace() keeps the first claimant, so `it` gives the earlier path for the message: after
    // "Data/A.txt", the path "data/a.txt" finds the key "data/a.txt" taken.
    auto [it, inserted] = claimed_.emplace(ascii_lower(archive_path), where);
    if (!inserted)
      problems_.push_back(fmt::format("\"{}\" and \"{}\": paths are equal ignoring case",
                                      it->second.string(), where.string()));
  }

  // Adds the entries of one directory to `node`, descending into subdirectories as it meets them.
  // An entry that cannot be packed is recorded as a problem and the scan continues, so one run
  // reports as much as possible; the tree may then be incomplete and must not be written.
  void scan(const fs::path& directory, const std::string& archive_path, Node& node) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) {
      problems_.push_back(fmt::format("\"{}\": {}", directory.string(), error.message()));
      return;
    }
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      entries.push_back(*it);
    }
    // A failed increment makes the iterator equal to the end iterator, which can end the loop
    // before the test inside it runs.
    if (error) {
      problems_.push_back(fmt::format("\"{}\": {}", directory.string(), error.message()));
      return;
    }
    // Byte order of the names; directory order depends on the file system.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      // Compares bytes, not letters: "Z.txt" comes before "a.txt".
      return a.path().filename().string() < b.path().filename().string();
    });

    for (const fs::directory_entry& entry : entries) {
      const fs::path& where = entry.path();
      const std::string name = where.filename().string();
      // symlink_status() does not follow links; with status() a link would look like its target
      // and escape the refusal below.
      const fs::file_status status = entry.symlink_status(error);
      if (error) {
        problems_.push_back(fmt::format("\"{}\": {}", where.string(), error.message()));
        continue;
      }
      // Skipped before the name is claimed. The directory around it keeps its node, and so is
      // packed even when this was its sole entry.
      if (fs::is_regular_file(status) && name == kKeepFile) continue;

      check_name(name, where);
      const std::string child_path = archive_path.empty() ? name : archive_path + "/" + name;
      claim(child_path, where);

      Node child;
      child.name = name;
      if (fs::is_symlink(status)) {
        problems_.push_back(fmt::format("\"{}\": symbolic links are not packed", where.string()));
        continue;
      }
      if (fs::is_directory(status)) {
        child.directory = true;
        scan(where, child_path, child);
      } else if (fs::is_regular_file(status)) {
        // The layout is computed from this size, so copy_file() later insists that the file still
        // has it.
        const uintmax_t size = fs::file_size(where, error);
        if (error) {
          problems_.push_back(fmt::format("\"{}\": {}", where.string(), error.message()));
          continue;
        }
        if (size >= kFileSizeLimit)
          problems_.push_back(fmt::format("\"{}\": {} bytes; files must be smaller than 2 GiB",
                                          where.string(), size));
        child.source = where;
        child.length = static_cast<int64_t>(size);
      } else {
        problems_.push_back(
            fmt::format("\"{}\": only regular files and directories are packed", where.string()));
        continue;
      }
      node.children.push_back(std::move(child));
    }
  }

  std::vector<std::string>& problems() { return problems_; }

 private:
  fs::path input_;
  std::vector<std::string> problems_;
  std::map<std::string, fs::path> claimed_;
};

// Rounds up to a multiple of 8: 20 gives 27 / 8 * 8 = 24, and 24 stays 24.
int64_t align(int64_t position) { return (position + kAlignment - 1) / kAlignment * kAlignment; }

// Numbers the extents depth first, root 0, and lists them in that order.
void number(Node& node, int32_t parent, std::vector<Node*>& order) {
  // The size before the push is the node's own index, so order[n]->extent == n. A root holding
  // directory a (with file b) and file c gives root 0, a 1, b 2, c 3.
  node.extent = static_cast<int32_t>(order.size());
  node.parent = parent;
  order.push_back(&node);
  for (Node& child : node.children) number(child, node.extent, order);
}

template <typename T>
void put_le(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

void put_record(std::string& out, int32_t extent, const std::string& name) {
  put_le<int32_t>(out, extent);
  out.append(name);
  out.append(format::kNameFieldSize - name.size(), '\0');
}

// Sequential writer for the archive. Its failures become a PackError that names the output path.
class Output {
 public:
  explicit Output(const fs::path& path) : path_(path), stream_(path, std::ios::binary | std::ios::trunc) {
    if (!stream_) fail("cannot be created");
  }

  void pad_to(int64_t offset) {
    static const std::array<char, kAlignment> kZeros{};
    // align() leaves gaps of at most 7 bytes, so a larger gap or a step back means that layout and
    // writing disagree. The bound also keeps the write within the 8 zeros.
    if (offset < position_ || offset - position_ > kAlignment) fail("layout error");
    write(kZeros.data(), offset - position_);
  }

  void write(const char* data, int64_t size) {
    stream_.write(data, size);
    if (!stream_) fail("write failed");
    position_ += size;
  }

  void write(const std::string& bytes) { write(bytes.data(), static_cast<int64_t>(bytes.size())); }

  void copy_file(const Node& file) {
    std::ifstream in(file.source, std::ios::binary);
    if (!in) throw PackError({fmt::format("\"{}\": cannot be opened", file.source.string())});
    std::vector<char> buffer(1 << 20);
    int64_t remaining = file.length;
    while (remaining > 0) {
      const int64_t chunk = std::min<int64_t>(remaining, static_cast<int64_t>(buffer.size()));
      in.read(buffer.data(), chunk);
      // A short read means that fewer bytes were available than the scan saw; `remaining` stays
      // above zero and the test below throws.
      if (in.gcount() != chunk) break;
      write(buffer.data(), chunk);
      remaining -= chunk;
    }
    // peek() finds bytes beyond the scanned length, so growth is caught too, even for a file that
    // was empty. Either change would contradict the offsets already fixed for what follows.
    if (remaining != 0 || in.peek() != std::ifstream::traits_type::eof())
      throw PackError({fmt::format("\"{}\": changed size while it was packed", file.source.string())});
  }

  void close() {
    // Closing flushes the stream's buffer, so a late write error appears here, before the rename
    // can put a truncated file in place.
    stream_.close();
    if (!stream_) fail("write failed");
  }

  int64_t position() const { return position_; }

 private:
  [[noreturn]] void fail(const char* what) {
    throw PackError({fmt::format("\"{}\": {}", path_.string(), what)});
  }

  fs::path path_;
  std::ofstream stream_;
  int64_t position_ = 0;
};

void write_archive(const fs::path& path, Node& root) {
  std::vector<Node*> order;
  number(root, 0, order);

  int64_t position = format::kHeaderSize;
  for (Node* node : order) {
    if (node->directory) continue;
    // With the 20-byte header, a first file of 5 bytes starts at 24 and ends at 29, so the next
    // one starts at 32.
    node->offset = position = align(position);
    position += node->length;
  }
  for (Node* node : order) {
    if (!node->directory) continue;
    node->offset = position = align(position);
    // The two extra records are "." and "..", so an empty directory still takes two records.
    node->length = static_cast<int64_t>(node->children.size() + 2) * format::kDirectoryRecordSize;
    position += node->length;
  }
  const int64_t table_offset = align(position);
  const int64_t table_length = static_cast<int64_t>(order.size()) * format::kExtentEntrySize;

  Output out(path);
  std::string header(format::kMagic, sizeof format::kMagic);
  put_le<int64_t>(header, table_offset);
  put_le<int64_t>(header, table_length);
  out.write(header);

  for (const Node* node : order) {
    if (node->directory) continue;
    out.pad_to(node->offset);
    out.copy_file(*node);
  }
  for (const Node* node : order) {
    if (!node->directory) continue;
    std::string records;
    put_record(records, node->extent, ".");
    put_record(records, node->parent, "..");
    for (const Node& child : node->children) put_record(records, child.extent, child.name);
    out.pad_to(node->offset);
    out.write(records);
  }
  // Rows follow `order`, so the row at index n describes extent n, the number that the directory
  // records use.
  std::string table;
  for (const Node* node : order) {
    put_le<uint32_t>(table, node->directory ? format::kDirectoryFlags : format::kFileFlags);
    put_le<int32_t>(table, node->extent);
    put_le<int64_t>(table, node->offset);
    put_le<int64_t>(table, node->length);
  }
  out.pad_to(table_offset);
  out.write(table);
  out.close();
}

}  // namespace

PackError::PackError(const std::vector<std::string>& problems)
    : std::runtime_error(join_problems(problems)), problems_(problems) {}

void pack_tree(const fs::path& input, const fs::path& output, const PackOptions& options) {
  std::error_code error;
  // The overload with an error code returns false for a missing path instead of throwing a
  // filesystem_error.
  if (!fs::is_directory(input, error))
    throw PackError({fmt::format("\"{}\": not a directory", input.string())});

  Scanner scanner(input);
  Node root;
  root.directory = true;
  if (options.prefix.empty()) {
    scanner.scan(input, "", root);
  } else {
    // The prefix becomes a record name like any other, so it has to meet the same rules.
    scanner.check_name(options.prefix, options.prefix);
    Node top;
    top.name = options.prefix;
    top.directory = true;
    scanner.scan(input, options.prefix, top);
    root.children.push_back(std::move(top));
  }
  if (!scanner.problems().empty()) throw PackError(scanner.problems());

  fs::path temporary = output;
  // Lies beside the output, so the rename stays within one directory: "out.kvrx" is written as
  // "out.kvrx.partial".
  temporary += ".partial";
  try {
    write_archive(temporary, root);
    fs::rename(temporary, output);
  } catch (...) {
    // Uses the error code overload so that a failed removal cannot replace the exception being
    // rethrown.
    fs::remove(temporary, error);
    throw;
  }
}

}  // namespace kvrx
