# The two entry points: `make run` and `make test`.
BUILD_DIR    ?= build/release
SANITIZE_DIR ?= build/sanitize
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=

.PHONY: deps configure build run test test-sanitize clean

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

# The unit tests once more under AddressSanitizer and UBSan.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

clean:
	rm -rf build
