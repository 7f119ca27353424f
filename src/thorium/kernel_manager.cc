/*
 * Builds kernels from cached programs and groups them into named queues that are recorded once and
 * replayed. add_kernel goes through program and add_to_queue, set_strategy picks how many
 * dispatches a recording holds, enqueue records, and execute replays. Kernels added or strategies
 * changed after enqueue take effect only when the queue is enqueued again. Single kernels can also
 * be launched directly, bypassing the queues.
 */
#include "thorium/kernel_manager.h"

namespace thorium {

KernelManager::KernelManager(Device* device) : device_(device) {}

KernelManager::~KernelManager() {
  programs_.clear();
  for (auto& [name, entry] : kernel_queue_map_) {
    for (auto& kernel : entry.kernels) kernel.reset();
    entry.queue.reset();
  }
}

Program* KernelManager::program(const std::string& name) {
  auto found = programs_.find(name);
  if (found != programs_.end()) return found->second.get();
  // Created before the map is touched, so a failed compilation leaves no null entry for a later
  // lookup to return.
  std::unique_ptr<Program> created(device_->create_program(name));
  return programs_.emplace(name, std::move(created)).first->second.get();
}

Kernel* KernelManager::add_to_queue(const std::string& queue_name,
                                    std::unique_ptr<Kernel> kernel) {
  auto found = kernel_queue_map_.find(queue_name);
  if (found == kernel_queue_map_.end()) {
    KernelQueue created;
    created.queue.reset(device_->create_queue());
    found = kernel_queue_map_.emplace(queue_name, std::move(created)).first;
  }
  // A new entry gets its first kernel right away, and enqueue relies on that when it divides by
  // the kernel count. The vector may grow freely, since the returned pointer refers to the kernel
  // and not to its slot.
  found->second.kernels.push_back(std::move(kernel));
  return found->second.kernels.back().get();
}

KernelQueue& KernelManager::set_strategy(const std::string& queue_name, int32_t strategy,
                                         size_t queue_size) {
  // Must precede the operator[] below, which would otherwise insert an entry with no queue and no
  // kernels for an unknown name.
  THORIUM_CHECK(kernel_queue_map_.find(queue_name) != kernel_queue_map_.end());
  THORIUM_CHECK(strategy == kSerial || queue_size > 0);
  KernelQueue& entry = kernel_queue_map_[queue_name];
  entry.strategy = strategy;
  entry.queue_size = queue_size;
  return entry;
}

void KernelManager::enqueue(std::vector<std::string>& queue_names) {
  // Fills the caller's own list, so the caller can go on to execute the same names.
  if (queue_names.empty()) queue_names = this->queue_names();
  // Every name first, so a typo records nothing rather than half the list.
  for (const std::string& queue_name : queue_names)
    THORIUM_CHECK(kernel_queue_map_.find(queue_name) != kernel_queue_map_.end());
  for (const std::string& queue_name : queue_names) {
    KernelQueue& entry = kernel_queue_map_[queue_name];
    const size_t dispatches =
        entry.strategy == kSerial ? entry.kernels.size() : entry.queue_size;
    entry.queue->begin(queue_name);
    // The modulo cycles over the kernels: three kernels and a queue_size of 5 dispatch 0, 1, 2, 0,
    // 1. For kSerial the count equals the number of kernels, so the index never wraps.
    for (size_t i = 0; i < dispatches; ++i)
      entry.queue->dispatch(entry.kernels[i % entry.kernels.size()].get());
    entry.queue->end();
  }
}

std::vector<std::string> KernelManager::queue_names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : kernel_queue_map_) names.push_back(name);
  return names;
}

void KernelManager::execute(const std::string& queue_name, bool async) {
  THORIUM_CHECK(kernel_queue_map_.find(queue_name) != kernel_queue_map_.end());
  kernel_queue_map_[queue_name].queue->execute(async);
}

void* KernelManager::dispatch(Kernel* kernel, const std::string& label, bool async) {
  kernel->set_label(label);
  return kernel->dispatch(async);
}

void* KernelManager::dispatch_async(Kernel* kernel) { return kernel->dispatch(true); }

std::vector<std::string> KernelManager::program_names() const {
  std::vector<std::string> names;
  for (const auto& [name, program] : programs_) names.push_back(name);
  return names;
}

std::vector<std::string> KernelManager::kernel_names(const std::string& queue_name) const {
  THORIUM_CHECK(kernel_queue_map_.find(queue_name) != kernel_queue_map_.end());
  std::vector<std::string> names;
  for (const auto& kernel : kernel_queue_map_.at(queue_name).kernels)
    names.push_back(kernel->name());
  return names;
}

std::pair<int32_t, size_t> KernelManager::strategy(const std::string& queue_name) const {
  THORIUM_CHECK(kernel_queue_map_.find(queue_name) != kernel_queue_map_.end());
  const KernelQueue& entry = kernel_queue_map_.at(queue_name);
  // Reports what enqueue would record now, so a queue_size stored along with kSerial is ignored:
  // three kernels give 3 even if 5 was set.
  return {entry.strategy, entry.strategy == kSerial ? entry.kernels.size() : entry.queue_size};
}

Queue* KernelManager::queue(const std::string& queue_name) const {
  THORIUM_CHECK(kernel_queue_map_.find(queue_name) != kernel_queue_map_.end());
  return kernel_queue_map_.at(queue_name).queue.get();
}

}  // namespace thorium
