// Whole-file and whole-tree operations over any FileSystem; through the
// virtual file system they also work across file systems. Each file moves in
// one piece: one buffer of its whole size, one read, one write (or hash), so
// the largest file must fit in memory once more. A buffer that cannot be
// allocated throws std::bad_alloc; the file systems' exceptions (an archive
// read error) pass through.
#pragma once

#include <cstdint>
#include <string>

#include "base/fs/file_system.h"

namespace base::fs {

// Copies the file `from` to `to` (created or emptied). The source is opened
// first, so a source that cannot be opened answers false and leaves `to`
// as it was. True only when the whole source was read and written; a
// destination that cannot be opened, or a short read or write, gives false.
bool copy_file(FileSystem* fs, const std::string& from, const std::string& to);

// Copies everything below the directory `from` into the existing directory
// `to`, depth first in listing order: files with copy_file, directories
// created and then copied. "." and ".." are skipped. False when `from`
// cannot be opened as a directory; otherwise the copy goes on past failures
// and answers false when any file or directory below failed (a directory
// that cannot be created and does not already exist counts as failed).
// A directory more than 256 levels or 4095 bytes below `from` (a tree that
// contains itself) stops the copy there with false; what was copied stays.
bool copy_tree(FileSystem* fs, const std::string& from, const std::string& to);

// Removes the directory `path` with everything below it, depth first, the
// directory itself last. False when `path` cannot be opened as a directory,
// and, with the removal stopped there, at a directory more than 256 levels
// or 4095 bytes below `path`. The first entry that cannot be removed throws
// base::CheckException (with the condition "fs->remove(p.value())",
// "remove_tree(fs, p.value())" for a directory that cannot be opened, or
// "fs->remove_directory(path)"); what was removed before stays removed.
bool remove_tree(FileSystem* fs, const std::string& path);

// Writes the SHA-1 of the whole file `path` into `digest`. False, with
// `digest` untouched, when the file cannot be opened or not all of it can be
// read.
bool sha1_file(FileSystem* fs, const std::string& path, uint8_t digest[20]);

// Copies the file `path` of `fs` to the host file `host_path` (created or
// emptied). The source is opened first, so a source that cannot be opened
// leaves the host file as it was. True only when the whole file was read,
// written and the host file closed without error.
bool write_file(FileSystem* fs, const std::string& path, const std::string& host_path);

}  // namespace base::fs
