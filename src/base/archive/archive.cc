#include "base/archive/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/archive/archive_error.h"
#include "base/archive/archive_format.h"
#include "base/archive/stream_archive_io.h"
#include "base/logging.h"

namespace base {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the archive's integers are read in place as little-endian");

namespace format = archive_format;

// The longest walk path. The builder packs host trees, whose paths are
// shorter than PATH_MAX (4096), so a longer path can only come from records
// that nest without end.
constexpr size_t kMaxWalkPathLength = 4095;

using archive_error::bad_archive;
using archive_error::require;

}  // namespace

Archive::Archive(const std::string& name)
    : Archive(std::make_unique<StreamArchiveIO>(name), name) {}

Archive::Archive(std::unique_ptr<ArchiveIO> io, const std::string& name)
    : io_(std::move(io)) {
  if (!io_ || !io_->good()) {
    io_.reset();
    archive_error::fail(fmt::format("Unable to open archive \"{}\"", name));
  }
  read_contents();
}

Archive::~Archive() = default;

bool Archive::good() const { return io_ && io_->good(); }

void Archive::read_contents() {
  const int64_t file_size = io_->size();

  int64_t table_offset = 0;
  int64_t table_length = 0;
  require(io_->seek(format::kExtentTablePointerOffset), "io_->seek(kExtentTablePointerOffset)");
  require(io_->read(&table_offset, sizeof table_offset), "io_->read(&table_offset)");
  require(io_->read(&table_length, sizeof table_length), "io_->read(&table_length)");
  require(io_->good(), "io_->good()");
  require(io_->seek(table_offset), "io_->seek(table_offset)");

  const int64_t count = table_length / format::kExtentEntrySize;
  if (count < 0) throw std::length_error("negative extent count");
  // Bounding the count by the bytes that follow the table's start keeps a
  // forged table_length from reserving memory the file cannot back.
  const int64_t available = table_offset < file_size ? file_size - table_offset : 0;
  if (count > available / format::kExtentEntrySize) bad_archive();
  extents_.reserve(static_cast<size_t>(count));

  for (int64_t number = 0; number < count; ++number) {
    uint32_t flags = 0;
    int32_t idx = 0;
    int64_t offset = 0;
    int64_t length = 0;
    require(io_->read(&flags, sizeof flags), "io_->read(&flags)");
    require(io_->read(&idx, sizeof idx), "io_->read(&idx)");
    require(io_->read(&offset, sizeof offset), "io_->read(&offset)");
    require(io_->read(&length, sizeof length), "io_->read(&length)");
    if (flags != format::kDirectoryFlags && flags != format::kFileFlags) {
      extents_.push_back(nullptr);  // an empty slot; its fields mean nothing
      continue;
    }
    if (offset < 0 || length < 0 || offset > file_size - length) bad_archive();
    if (flags == format::kDirectoryFlags)
      extents_.push_back(std::make_unique<ArchiveDirectory>(this, idx, offset, length));
    else
      extents_.push_back(std::make_unique<ArchiveFile>(this, idx, offset, length));
  }

  for (const std::unique_ptr<ArchiveExtent>& extent : extents_) {
    if (!extent || !extent->is_directory()) continue;
    auto* directory = static_cast<ArchiveDirectory*>(extent.get());
    const int64_t records = directory->length() / format::kDirectoryRecordSize;
    require(io_->seek(directory->offset()), "io_->seek(directory->offset())");
    for (int64_t i = 0; i < records; ++i) {
      unsigned char record[format::kDirectoryRecordSize];
      require(io_->read(record, sizeof record), "io_->read(&record)");
      if (record[format::kDirectoryRecordSize - 1] != 0) bad_archive();
      int32_t child = 0;
      std::memcpy(&child, record, sizeof child);
      const char* name = reinterpret_cast<const char*>(record + sizeof child);
      directory->add_record({child, std::string(name, ::strnlen(name, format::kNameFieldSize))});
    }
  }

  if (!extents_.empty() && extents_[0] && extents_[0]->is_directory())
    root_ = static_cast<ArchiveDirectory*>(extents_[0].get());
}

ArchiveExtent* Archive::extent(int64_t number) const {
  if (number < 0 || number >= extent_count()) return nullptr;
  return extents_[static_cast<size_t>(number)].get();
}

ArchiveExtent* Archive::find(const ArchivePath& path) const {
  if (!path.is_absolute()) {
    LOG(ERROR) << "relative paths are not supported";
    return nullptr;
  }
  if (path.value() == "/") return root_;

  // One pass over the components, with neither recursion nor copies of the
  // parent path, so that a path of any depth costs linear time and no
  // stack. It answers what the directory_name / base_name chain gives:
  // trailing and doubled separators change nothing, "//" is its own
  // directory name and is never found, and so is anything below it.
  const std::string text = path.strip_trailing_separators().value();
  if (text == "//") return nullptr;
  // Three or more separators alone strip to "/", whose base name is "/".
  if (text == "/") return root_ ? root_->find("/") : nullptr;
  // A leading run of two or three separators has "//" as a directory name;
  // one, or four and more, stand for the root.
  const size_t leading = text.find_first_not_of('/');
  if (leading == 2 || leading == 3) return nullptr;

  ArchiveExtent* current = root_;
  size_t start = leading;
  while (current != nullptr && current->is_directory()) {
    const size_t end = std::min(text.find('/', start), text.size());
    ArchiveExtent* child = static_cast<ArchiveDirectory*>(current)->find(text.substr(start, end - start));
    if (end == text.size()) return child;
    current = child;
    start = text.find_first_not_of('/', end);  // the stripped text ends in a name
  }
  return nullptr;
}

void Archive::walk(const std::function<void(Archive*, ArchiveFile*, const ArchivePath&)>& visit) {
  if (!root_) return;

  // Depth first without recursion, so that deep nesting cannot exhaust the
  // stack. The packer gives each directory one parent, so a directory
  // reached a second time is refused: through a cycle the walk would never
  // end, and through shared directories it would visit every directory once
  // per path to it (2^39 paths for 40 levels of two records each).
  struct Frame {
    const ArchiveDirectory* directory;
    size_t next;
    ArchivePath path;
  };
  std::vector<Frame> stack;
  std::vector<bool> reached(extents_.size());
  stack.push_back({root_, 0, ArchivePath()});
  reached[0] = true;

  while (!stack.empty()) {
    Frame& frame = stack.back();
    const auto& records = frame.directory->records();
    if (frame.next == records.size()) {
      stack.pop_back();
      continue;
    }
    const ArchiveDirectoryRecord& record = records[frame.next++];
    if (record.name == "." || record.name == "..") continue;

    ArchivePath child_path = frame.path.append(record.name);
    if (child_path.value().size() > kMaxWalkPathLength) bad_archive();
    ArchiveExtent* child = extent(record.extent);
    if (child && child->is_directory()) {
      const auto number = static_cast<size_t>(record.extent);  // in the table: extent() found it
      if (reached[number]) bad_archive();
      reached[number] = true;
      stack.push_back({static_cast<const ArchiveDirectory*>(child), 0, std::move(child_path)});  // invalidates `frame`
    } else if (child && child->is_file()) {
      visit(this, static_cast<ArchiveFile*>(child), child_path);
    } else {
      throw std::runtime_error("unknown type");
    }
  }
}

}  // namespace base
