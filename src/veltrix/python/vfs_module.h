// The interpreter's built-in module "_vfs": the program's virtual file
// system (base::fs::VirtualFileSystem::instance) for Python code. Paths pass
// unchanged: "/<mount>/<path inside the mount>". Open files and directories
// are capsules ("_VFSFile", "_VFSDirectory") that own them and close them
// when the capsule is destroyed.
//
//   open(path, mode)   a file handle; mode "r..." reads, any other mode
//                      (the empty one too) reads and writes, which on a FAT
//                      volume creates or truncates ("a" included). OSError
//                      "<path>: No such file or directory" when it fails.
//   close(obj), dir_close(obj)
//                      None; the handle closes when it is destroyed.
//   exists(path), is_dir(path), is_file(path)
//                      bool; False for a path that does not resolve.
//   mode(path)         the permission bits; 0 when missing.
//   read(file, n)      bytes from the position: n = -1 or more than is left
//                      reads the rest; empty at the end. Another negative n
//                      raises MemoryError "Out of memory". The lock is
//                      released during the read; reads through the module
//                      take turns, since archive files share one read
//                      position.
//   write(file, data)  the count written of data's bytes (any buffer);
//                      OverflowError above 2147483647 bytes.
//   dir_open(path)     a directory handle; OSError "No such file or
//                      directory".
//   dir_create(path)   None; OSError "Cannot create directory".
//   dir_list(dir)      the remaining entry names without "." and "..".
//   file_size(path)    the size; OSError "<path>: Not a file" for a missing
//                      path or a directory, "<path>: No such file or
//                      directory" when it cannot be opened.
//
// A handle of the wrong kind raises ValueError. An error of the program
// below (a missing workload archive) raises RuntimeError with its text. A
// handle must not be used by two threads at once.
#pragma once

#include <Python.h>

// The module's definition for multi-phase initialisation; the Python
// workload registers it under "_vfs" before the interpreter starts.
extern "C" PyObject* PyInit__vfs(void);
