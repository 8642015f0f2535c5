# Torvex DJ
#   make run    install dependencies, build, start the application on the default audio server
#   make test   install dependencies, build, run every test
#   make bench  build and run the benchmarks
#   make test-sanitize  the tests again under AddressSanitizer + UBSan
#   make test-tsan      the engine, core boundary and facade tests under ThreadSanitizer

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Line tables are all a backtrace, a debugger's stack or a sanitizer report
# needs, and they build in about two thirds of the time full debug
# information takes. The sanitizer build is optimised lightly: at -O0 the
# instrumented signal processing runs several times slower.
RELEASE_FLAGS := -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# GCC 12's may-be-uninitialized analysis misfires on the instrumented
# standard library (std::regex, std::function) at -O1; the plain build keeps
# the warning.
SANITIZE_FLAGS := -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1 -Wno-maybe-uninitialized"

.PHONY: all deps configure build run test test-sanitize test-tsan bench clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON $(RELEASE_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/torvex-dj

test: build
	scripts/with-test-services ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVEX_WERROR=ON $(SANITIZE_FLAGS) \
	  -DTORVEX_SANITIZE=address,undefined -DTORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/with-test-services ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# The tests marked THREADS (label "tsan"), built with optimisation so the
# instrumented engine keeps up with its audio server.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON $(RELEASE_FLAGS) \
	  -DTORVEX_SANITIZE=thread -DTORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tsan_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  scripts/with-test-services ctest --test-dir $(TSAN_DIR) -L tsan --output-on-failure -j $(JOBS)

bench: build
	@scripts/with-test-services bash -c 'for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done'

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
