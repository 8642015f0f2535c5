# Torvex DJ
#   make test   install dependencies, build, run every test
#   make bench  build and run the benchmarks
#   make test-sanitize  the tests again under AddressSanitizer + UBSan
#   make test-tsan      the engine, core boundary and facade tests under ThreadSanitizer

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A failed test runs once more: the JACK client library in Debian 12 can
# deadlock, rarely, when many clients open and close at once. A real fault
# fails both times.
CTEST_RETRY ?= --repeat until-pass:2

.PHONY: all deps configure build test test-sanitize test-tsan bench clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	scripts/with-test-services ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) $(CTEST_RETRY)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVEX_WERROR=ON \
	  -DTORVEX_SANITIZE=address,undefined -DTORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/with-test-services ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) $(CTEST_RETRY)

# The tests marked THREADS (label "tsan"), built with optimisation so the
# instrumented engine keeps up with its audio server.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON \
	  -DTORVEX_SANITIZE=thread -DTORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tsan_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  scripts/with-test-services ctest --test-dir $(TSAN_DIR) -L tsan --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
