// Test doubles of the drivers: fake workloads of known result installed
// through factory overrides, and a delegate that records every report.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/reference_timer.h"
#include "veltrix/benchmark_delegate.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/workload/cpu_workload.h"
#include "veltrix/workload/reference_values.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix::test {

// What a fake workload of one identifier does.
struct FakeSpec {
  double throughput = 0.0;           // reported as measured
  bool valid = true;
  int unit = 3;
  int threads = 1;
  uint64_t work = 1000;
  bool throw_in_constructor = false;
  bool throw_in_run = false;
  std::vector<int64_t> working_set;  // samples reported by the run
};

// The specs by workload identifier; reset by FakeCatalogue.
inline std::map<int, FakeSpec>& fake_specs() {
  static std::map<int, FakeSpec> specs;
  return specs;
}

// Reports its spec's result without timing anything.
class FakeWorkload : public Workload {
 public:
  FakeWorkload(int id, const WorkloadOptions* options) : Workload(options), id_(id) {
    if (spec().throw_in_constructor) throw std::runtime_error(fmt::format("fake {} refused", id));
  }
  void run() override {
    if (spec().throw_in_run) throw std::runtime_error(fmt::format("fake {} failed", id_));
    result_.id = id_;
    result_.unit = spec().unit;
    result_.threads = spec().threads;
    result_.work = spec().work;
    result_.throughput = spec().throughput;
    result_.runtimes = {0.25, 0.25};
    result_.runtime = 0.25;
    result_.runtime_warmup = 0.5;
    result_.valid = spec().valid;
    result_.working_set = spec().working_set;
  }
  int id() const override { return id_; }
  int unit() const override { return spec().unit; }
  void worker() override {}
  int threads() const override { return spec().threads; }
  uint64_t work() const override { return spec().work; }

 private:
  const FakeSpec& spec() const { return fake_specs()[id_]; }
  int id_;
};

template <int Id>
Workload* fake_factory(int, const WorkloadOptions* options) {
  return new FakeWorkload(Id, options);
}

// A throughput that scores `score` for the workload in the section.
inline double throughput_for(int section, int workload, double score) {
  return workload_reference_value(section, workload) * score / section_reference_score(section);
}

// Installs fake factories for chosen (section, identifier) pairs while it
// lives, and clears the specs.
class FakeCatalogue {
 public:
  FakeCatalogue() { fake_specs().clear(); }
  ~FakeCatalogue() {
    while (!overrides_.empty()) overrides_.pop_back();
    fake_specs().clear();
  }
  template <int Id>
  FakeSpec& add(std::initializer_list<int> sections) {
    for (int section : sections)
      overrides_.push_back(std::make_unique<ScopedFactoryOverride>(section, Id, &fake_factory<Id>));
    return fake_specs()[Id];
  }

 private:
  std::vector<std::unique_ptr<ScopedFactoryOverride>> overrides_;
};

// Records every report as a line; progress values also as numbers.
class RecordingDelegate : public BenchmarkDelegate {
 public:
  void progress(float value) override {
    progress_values.push_back(value);
    events.push_back("progress");
  }
  void system_information_ready(BenchmarkDocument* document) override {
    events.push_back(fmt::format("system_information_ready {}", document->sections().size()));
  }
  void benchmark_finished(BenchmarkDocument* document) override {
    events.push_back(fmt::format("benchmark_finished runtime {}", document->runtime));
  }
  void task_started(int task) override { events.push_back(fmt::format("task_started {}", task)); }
  void task_finished() override { events.push_back("task_finished"); }
  void section_started(int section, const std::string& name) override {
    events.push_back(fmt::format("section_started {} {}", section, name));
  }
  void section_finished(SectionNode* section) override {
    events.push_back(
        fmt::format("section_finished {} {}", section->id, section->workloads().size()));
  }
  void workload_started(int workload, const std::string& name) override {
    events.push_back(fmt::format("workload_started {} {}", workload, name));
  }
  void workload_finished(WorkloadNode* workload) override {
    events.push_back(fmt::format("workload_finished {} {}", workload->id, workload->score));
  }

  std::vector<std::string> events;
  std::vector<float> progress_values;
};

// A delegate holder that releases its reference, never deletes.
struct ReleaseDelegate {
  void operator()(BenchmarkDelegate* delegate) const { delegate->release(); }
};
template <class T>
using DelegatePtr = std::unique_ptr<T, ReleaseDelegate>;

// A reference timer whose clock reads `times` in turn; code 7.
class ScriptedReferenceTimer : public base::ReferenceTimer {
 public:
  double now() const override { return times.at(next++); }
  int code() const override { return 7; }
  std::vector<double> times;
  mutable size_t next = 0;
};

// Installs a reference timer (null: none) for its lifetime.
class ScopedReferenceTimer {
 public:
  explicit ScopedReferenceTimer(base::ReferenceTimer* timer) : previous_(base::reference_timer()) {
    base::set_reference_timer(timer);
  }
  ~ScopedReferenceTimer() { base::set_reference_timer(previous_); }

 private:
  base::ReferenceTimer* previous_;
};

}  // namespace veltrix::test
