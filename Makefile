# The two entry points: `make run` and `make test`.
BUILD_DIR    ?= build/release
SANITIZE_DIR ?= build/sanitize
TSAN_DIR     ?= build/tsan
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=

.PHONY: deps configure build run test test-sanitize test-tsan build-aarch64 test-aarch64 bench bench-smoke bench-aarch64 bench-aarch64-smoke arm-count-programs fuzz clean

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds everything and runs the benchmark.
run: build
	@scripts/run-benchmark $(BUILD_DIR)

# Builds everything and runs every test.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Builds Release and runs every benchmark program: our time next to the
# reference implementation's, and their ratio.
bench: build
	scripts/run-benchmarks $(BUILD_DIR)

# Each benchmark program once with a minimal time: checks that they still run.
bench-smoke: build
	scripts/run-benchmarks $(BUILD_DIR) --benchmark_min_time=0.01

# The unit tests once more under AddressSanitizer and UBSan. Whole-workload
# runs on full-size inputs (label workload) are left to `make test`: their
# code runs here through the workloads' own tests on small fixtures.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS) -L unit -LE workload

# The parallel image and vision tests, the browser asset store's
# concurrent lookups and the physics kit's job system (label tsan) under
# ThreadSanitizer,
# against a oneTBB built with it (scripts/make-tsan-tbb); only their
# programs are built.
TSAN_TBB_DIR ?= build/tsan-tbb

test-tsan: deps
	scripts/make-tsan-tbb $(CURDIR)/$(TSAN_TBB_DIR)
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_TSAN=ON \
	  -DVELTRIX_BUILD_BENCH=OFF -DTBB_DIR=$(CURDIR)/$(TSAN_TBB_DIR)/lib/cmake/TBB $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target image_parallel_tests vision_tests html5_tests kits_jolt_tests
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) -L tsan

# The aarch64 lane: cross-builds the base library and its tests, the
# launcher and the whole worker against an unpacked arm64 sysroot and runs
# the tests under qemu-aarch64, once per processor model (all models at the
# same time, one log each). Alongside, the smoke run: the launcher under qemu
# starts the worker for each CPU workload of AARCH64_SMOKE_WORKLOADS once, the
# workloads dealt out over AARCH64_SMOKE_CPUS, AARCH64_SMOKE_JOBS at once
# (scripts/run-aarch64-smoke); those in AARCH64_SMOKE_FIXTURE read the smoke
# archive's small fixtures instead of their full-size inputs. The resource
# archives hold no machine code: the host build in $(BUILD_DIR) packs them
# and the cross build copies them.
AARCH64_DIR  ?= build/aarch64
# These models run under the installed qemu (7.2), whose 32-bit SMOPA is
# wrong: its max models go without SME, which the runs below cover.
AARCH64_CPUS ?= cortex-a57 neoverse-n1 a64fx max,sve-default-vector-length=16,sme=off max,sve-default-vector-length=256,sme=off
AARCH64_SKIP ?= _NOT_BUILT$$
AARCH64_SMOKE_CPUS ?= neoverse-n1 max,sve-default-vector-length=256,sme=off
# The SME and SME2 runs: only the tests of the matrix products and the
# layers built on them, at two streaming vector lengths each, under the
# emulators of scripts/make-aarch64-qemu (qemu 10.0 has SME without SME2,
# qemu 11.1 both).
AARCH64_QEMU_DIR  ?= build/aarch64-qemu
AARCH64_SME_QEMU  ?= $(AARCH64_QEMU_DIR)/trixie/qemu-aarch64
AARCH64_SME2_QEMU ?= $(AARCH64_QEMU_DIR)/trixie-backports/qemu-aarch64
AARCH64_SME_CPUS  ?= max,sme-default-vector-length=32 max,sme-default-vector-length=64
AARCH64_SME_TESTS ?= ^(SmeInstructions|LowpGemm|Sgemm|WeightsHandler|HandlerChoice|Dense|Convolution2D|BatchMatMul)\.
AARCH64_SMOKE_JOBS ?= 4
# Section 1's CPU workloads, the slowest under qemu first so that the
# parallel runs end together (measured times in docs/aarch64.md); those in
# AARCH64_SMOKE_SLOW (none by default) are left out.
AARCH64_SMOKE_WORKLOADS ?= 502 203 603 404 501 403 701 201 202 101 702 104 103 102 105 703
AARCH64_SMOKE_SLOW ?=
AARCH64_SMOKE_FIXTURE ?= 502 105 703

# The lane's cross-built programs; those of AARCH64_EARLY copy no archive
# from $(BUILD_DIR), so `make build-aarch64` (the sysroot and those) can run
# beside the host build, as CI does.
AARCH64_EARLY ?= base_tests halogen_tests ml_tests vision_tests kits_daisy_filter_tests hdr_body_tests log_mel_tests sfm_tests launcher veltrix_worker
AARCH64_PROGRAMS ?= $(AARCH64_EARLY) gadget_tests launcher_tests

build-aarch64: deps
	scripts/make-arm64-sysroot
	scripts/make-aarch64-qemu $(CURDIR)/$(AARCH64_QEMU_DIR)
	cmake -S . -B $(AARCH64_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DVELTRIX_QEMU_CPU= \
	  -DVELTRIX_HOST_ARCHIVE_DIR=$(CURDIR)/$(BUILD_DIR)/bin $(CMAKE_FLAGS)
	cmake --build $(AARCH64_DIR) -j $(JOBS) --target $(AARCH64_EARLY)

test-aarch64: build-aarch64
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target veltrix_archives veltrix_smoke_archive
	cmake --build $(AARCH64_DIR) -j $(JOBS) --target $(AARCH64_PROGRAMS) veltrix_archives veltrix_smoke_archive
	@runs=""; \
	smoke_log="$(AARCH64_DIR)/smoke.log"; \
	scripts/run-aarch64-smoke --fixture "$(AARCH64_SMOKE_FIXTURE)" $(AARCH64_DIR) $(AARCH64_SMOKE_JOBS) \
	  "$(filter-out $(AARCH64_SMOKE_SLOW),$(AARCH64_SMOKE_WORKLOADS))" $(AARCH64_SMOKE_CPUS) > "$$smoke_log" 2>&1 & \
	runs="$$runs $$!@smoke@$$smoke_log"; \
	models() { qemu="$$1"; prefix="$$2"; filter="$$3"; shift 3; \
	  for cpu in "$$@"; do \
	    name="$$prefix$$(echo "$$cpu" | tr ',=' '--')"; \
	    log="$(AARCH64_DIR)/ctest-$$name.log"; \
	    tmp="$(CURDIR)/$(AARCH64_DIR)/tmp-$$name"; rm -rf "$$tmp"; mkdir -p "$$tmp"; \
	    (cd $(AARCH64_DIR) && VELTRIX_QEMU="$$qemu" QEMU_CPU="$$cpu" VELTRIX_QEMU_CPU="$$cpu" \
	      TMPDIR="$$tmp" TEST_TMPDIR="$$tmp" \
	      ctest -j $(JOBS) --timeout 300 --output-on-failure -E '$(AARCH64_SKIP)' $${filter:+-R "$$filter"}) \
	      > "$$log" 2>&1 & \
	    runs="$$runs $$!@$$prefix$$cpu@$$log"; \
	  done; }; \
	models "" "" "" $(AARCH64_CPUS); \
	models "$(CURDIR)/$(AARCH64_SME_QEMU)" sme- '$(AARCH64_SME_TESTS)' $(AARCH64_SME_CPUS); \
	models "$(CURDIR)/$(AARCH64_SME2_QEMU)" sme2- '$(AARCH64_SME_TESTS)' $(AARCH64_SME_CPUS); \
	status=0; \
	for run in $$runs; do \
	  pid="$${run%%@*}"; rest="$${run#*@}"; cpu="$${rest%@*}"; log="$${rest##*@}"; \
	  if [ "$$cpu" = smoke ]; then \
	    if wait "$$pid"; then cat "$$log"; else cat "$$log"; echo "test-aarch64: smoke run FAILED (log: $$log)"; status=1; fi; \
	  elif wait "$$pid"; then \
	    echo "test-aarch64: $$cpu passed ($$(grep -o '[0-9]*% tests passed.*' "$$log"))"; \
	  else \
	    cat "$$log"; echo "test-aarch64: $$cpu FAILED (log: $$log)"; status=1; \
	  fi; \
	done; \
	exit $$status

# Arm speed as guest instructions per multiply-accumulate (or per output
# pixel): our kernels and XNNPACK, OpenBLAS and OpenCV arm64 on the same jobs,
# each inside a hint-marked region counted under qemu-aarch64 by a TCG plugin
# built against the plugin header of the installed qemu's Debian source
# (scripts/qemu-plugin-header); one table on ARM_COUNT_CPUS
# (scripts/run-arm-counts). The installed qemu (7.2) gets SME wrong, so its
# max models go without; the SME and SME2 bodies are counted on
# ARM_COUNT_SME_CPUS under the lane's emulators of scripts/make-aarch64-qemu
# (static builds without plugins: counted from their trace).
# bench-aarch64-smoke: a few shapes, as CI runs.
ARM_COUNT_CPUS ?= neoverse-n1 max,sve-default-vector-length=16,sme=off max,sve-default-vector-length=32,sme=off
ARM_COUNT_SME_CPUS ?= $(CURDIR)/$(AARCH64_SME_QEMU)@max,sme-default-vector-length=32 \
  $(CURDIR)/$(AARCH64_SME2_QEMU)@max,sme-default-vector-length=32 \
  $(CURDIR)/$(AARCH64_SME2_QEMU)@max,sme-default-vector-length=64
ARM_COUNT_SMOKE_CPUS ?= neoverse-n1 max,sve-default-vector-length=32,sme=off
ARM_COUNT_PLUGIN = $(AARCH64_DIR)/qemu-plugin/count_plugin.so

arm-count-programs: deps
	scripts/make-arm64-sysroot
	scripts/make-aarch64-qemu $(CURDIR)/$(AARCH64_QEMU_DIR)
	scripts/qemu-plugin-header $(AARCH64_DIR)/qemu-plugin
	cc -O2 -shared -fPIC -Wall -Wextra -I$(AARCH64_DIR)/qemu-plugin -o $(ARM_COUNT_PLUGIN) bench/arm/count_plugin.c
	cmake -S . -B $(AARCH64_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DVELTRIX_QEMU_CPU= \
	  -DVELTRIX_HOST_ARCHIVE_DIR=$(CURDIR)/$(BUILD_DIR)/bin $(CMAKE_FLAGS)
	cmake --build $(AARCH64_DIR) -j $(JOBS) --target veltrix_counts reference_counts

bench-aarch64: arm-count-programs
	scripts/run-arm-counts --jobs $(JOBS) $(AARCH64_DIR) $(ARM_COUNT_PLUGIN) $(ARM_COUNT_CPUS) \
	  $(ARM_COUNT_SME_CPUS)

bench-aarch64-smoke: arm-count-programs
	scripts/run-arm-counts --quick --jobs $(JOBS) $(AARCH64_DIR) $(ARM_COUNT_PLUGIN) $(ARM_COUNT_SMOKE_CPUS)

# Coverage-guided fuzzing: builds the fuzz targets with clang (libFuzzer,
# ASan, UBSan) and runs each for FUZZ_SECONDS, all at once, one job each.
# Fails on any finding; the inputs are in $(FUZZ_DIR)/findings/<target>/.
FUZZ_DIR     ?= build/fuzz
FUZZ_SECONDS ?= 60

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVELTRIX_FUZZ=ON -DVELTRIX_BUILD_TESTS=OFF -DVELTRIX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf build
