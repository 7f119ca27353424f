// Workload 202: a Python program on the embedded interpreter. Three scripts
// from the archive work on a private in-memory FAT volume (mounted as
// "workload") that holds the interpreter's library, a notes package and the
// inputs; each iteration renders and exports 190 articles. The interpreter
// lives as long as the workload and its lock is held only during the
// workload's own calls; the thread count reaches only the script.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/asset.h"
#include "base/fs/fat/fat_file_system.h"
#include "base/fs/storage.h"
#include "veltrix/workload/cpu_workload.h"

namespace veltrix {

// The SHA-1 of every file the script must export, by file name: 380 entries
// ("<article>.txt" and "<article>.html"), each pointing to 20 bytes in the
// program. Process-wide; tests may replace its contents.
std::unordered_map<std::string, const uint8_t*>& python_export_digests();

class PythonWorkload : public CPUWorkload {
 public:
  static constexpr uint32_t kVolumeBytes = 104857600;
  static constexpr uint32_t kSectorBytes = 4096;
  static constexpr int kArticles = 190;

  // Formats and mounts the volume as "workload" (a taken name fails the
  // check), copies the archive folders into it, loads the three scripts and
  // starts the interpreter, leaving its lock released. A failed check throws
  // veltrix::CheckException with the volume unmounted; a failed interpreter
  // start ends the process through the interpreter's fatal-status exit.
  PythonWorkload(int section, const WorkloadOptions* options);
  // Stops the interpreter, logs the volume's free KiB and unmounts it.
  ~PythonWorkload() override;

  int id() const override { return 202; }
  int unit() const override { return 25; }  // pages
  uint64_t work() const override { return kArticles; }

  // Runs the scripts in "__main__", binds "python_initialize",
  // "python_finalize", "python_execute" and "python_workload" (each a
  // checked lookup), creates the context with the thread count and calls
  // "python_execute" for every thread index with each script in turn.
  void initialize() override;
  // Calls "python_finalize" and gives the lock back.
  void finalize() override;
  // Removes "/workload/workload/{export,json,markdown}" where they exist.
  void reset() override;
  // One call of "python_workload"; an exception is printed, then fails the
  // check "result != nullptr". The lock is released whenever this returns
  // or throws.
  void worker() override;
  // Prints one line per exported file, a ready-made entry of
  // python_export_digests: { "<name>", "\xhh...\xhh" }, with '"', '\' and
  // bytes outside printable ASCII of the name as three-digit octal escapes.
  void write_outputs() override;
  // True when every exported file matches its digest and all 380 are
  // there. A name without a digest or an unreadable file logs and gives
  // false; the first differing byte logs its name, index and both bytes.
  bool validate() override;

  // The script's context object (borrowed; null before initialize), for
  // inspection under the interpreter lock.
  PyObject* context() const { return context_; }

 private:
  std::unique_ptr<base::fs::Storage> storage_;
  std::unique_ptr<base::fs::FATFileSystem> filesystem_;
  std::shared_ptr<base::Asset> vfs_script_;
  std::shared_ptr<base::Asset> importer_script_;
  std::shared_ptr<base::Asset> workload_script_;
  PyGILState_STATE gil_state_ = PyGILState_UNLOCKED;
  PyThreadState* thread_state_ = nullptr;
  PyThreadState* main_thread_state_ = nullptr;
  PyObject* context_ = nullptr;
  PyObject* module_ = nullptr;
  PyObject* initialize_function_ = nullptr;
  PyObject* finalize_function_ = nullptr;
  PyObject* execute_function_ = nullptr;
  PyObject* workload_function_ = nullptr;
};

}  // namespace veltrix
