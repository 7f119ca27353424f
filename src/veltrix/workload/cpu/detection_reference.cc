/*
 * Builds the JSON text for a list of detections and saves it to a file named after the photograph.
 * The text is made from the caller's own data without locking; opening and writing the file happen
 * under a mutex picked by name.
 */
#include "veltrix/workload/cpu/detection_reference.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "base/json.h"

namespace veltrix {
namespace {

// One lock per file name: the 64-item batch holds every photograph four
// times, and their bodies may write the same file at once.
std::mutex& lock_for(const std::string& name) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> guard(table_lock);
  // operator[] inserts a null pointer for a new name and the next line fills it; table_lock covers
  // both steps, so two threads cannot create different mutexes for one name.
  std::unique_ptr<std::mutex>& lock = locks[name];
  if (!lock) lock = std::make_unique<std::mutex>();
  // Entries are never erased, so the reference outlives the release of table_lock.
  return *lock;
}

}  // namespace

std::string detection_reference_text(const std::vector<DetectedObject>& objects,
                                     const std::string& name) {
  json::Value root = json::Value::object();
  json::Value list = json::Value::array();
  for (const DetectedObject& object : objects) {
    json::Value entry = json::Value::object();
    entry.set_value("x1", json::Value(static_cast<double>(object.box[0])));
    entry.set_value("y1", json::Value(static_cast<double>(object.box[1])));
    entry.set_value("x2", json::Value(static_cast<double>(object.box[2])));
    entry.set_value("y2", json::Value(static_cast<double>(object.box[3])));
    entry.set_value("class", json::Value(static_cast<int>(object.class_id)));
    entry.set_value("score", json::Value(static_cast<double>(object.score)));
    list.append(entry);
  }
  root.set_value(name, list);
  return root.dump();
}

void write_detection_reference(std::vector<DetectedObject> objects, const std::string& name) {
  const std::string text = detection_reference_text(objects, name);
  std::lock_guard<std::mutex> guard(lock_for(name));
  // Opening truncates, so it must follow the lock; `out` is destroyed, and so closed, before the
  // guard releases it.
  std::ofstream out(name + "-reference.json");
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace veltrix
