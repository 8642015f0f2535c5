# Torvex DJ
#   make run    install dependencies, build, start the application on the default audio server
#   make test   install dependencies, build, run every test
#   make bench  build and run the benchmarks
#   make test-sanitize  the tests again under AddressSanitizer + UBSan
#   make test-tsan      the engine, core boundary and facade tests under ThreadSanitizer
#   make build-sanitize, make build-tsan  those two builds without their tests

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Line tables are all a backtrace, a debugger's stack or a sanitizer report
# needs, and they build in about two thirds of the time full debug
# information takes.
optimised_flags = -DCMAKE_C_FLAGS_RELWITHDEBINFO="$(1) -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(1) -g1 -DNDEBUG"
RELEASE_FLAGS := $(call optimised_flags,-O2)
# The address and undefined-behaviour build is the optimised build's
# configuration with the product's code instrumented, its assertions on
# (Qt's too) and its optimisation lowered: -O1 on the signal path, whose
# instrumented processing at -O0 runs several times slower, -O0 elsewhere
# (cmake/build_speed.cmake). The test programs' own files are compiled as
# in the plain build, so the compiler cache that build filled serves them.
# GCC 12's may-be-uninitialized analysis misfires on the instrumented
# standard library (std::regex, std::function); the plain build keeps the
# warning.
# The undefined-behaviour checks leave out "alignment" and "null": GCC
# checks every member access and reference binding for both, with a
# descriptor of its own per access, which the address sanitizer then pads
# and registers as a global. They took about a fifth of the instrumented
# code's compile time, and made 84 MB of data and 73 MB of relocations in
# the core library, which every test process wrote at start and scanned at
# exit: more than half of the stage's test time. A null pointer that is
# read or written through still stops the test as the address sanitizer's
# SEGV, with its stack; a misaligned access does not fault on x86-64.
SANITIZE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo $(RELEASE_FLAGS) -DTORVEX_SANITIZE_LEVELS=ON \
  -DTORVEX_SANITIZE_PRODUCT_FLAGS="-UNDEBUG -UQT_NO_DEBUG -Wno-maybe-uninitialized -fno-sanitize=alignment,null"

# Each stage runs through scripts/timed, which records its time where
# TORVEX_CI_TIMES names a file (scripts/ci-time) and does nothing else.
GOAL := $(or $(firstword $(MAKECMDGOALS)),all)
TIMED := scripts/timed

.PHONY: all deps configure build run test build-sanitize test-sanitize build-tsan test-tsan bench clean

all: build

deps:
	$(TIMED) $(GOAL)/deps scripts/install-deps

# The benchmarks are built by make run and make bench; make test builds only
# what its tests run.
BENCH_FLAGS := -DTORVEX_BUILD_BENCH=ON
test: BENCH_FLAGS := -DTORVEX_BUILD_BENCH=OFF

configure: deps
	$(TIMED) $(GOAL)/configure scripts/configure $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON $(RELEASE_FLAGS) \
	  $(BENCH_FLAGS) $(CMAKE_FLAGS)

build: configure
	$(TIMED) $(GOAL)/build cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/torvex-dj

# BESIDE_TESTS: a command to run beside a stage's tests, at the lowest
# priority (scripts/beside); .ci/run builds the next stage there.
BESIDE_TESTS ?=
BESIDE := scripts/beside "$(BESIDE_TESTS)"
# A make started from a recipe (the one beside the tests) takes the
# settings it is given, not this one's: the plain build's CMAKE_FLAGS
# would not configure a sanitizer build.
unexport BUILD_DIR SANITIZE_DIR TSAN_DIR JOBS CMAKE_FLAGS BESIDE_TESTS

# qmllint fails on the kinds Torvex_DJ/.qmllint.ini raises to warnings.
test: build
	$(TIMED) test/qmllint cmake --build $(BUILD_DIR) --target all_qmllint
	$(BESIDE) env JOBS=$(JOBS) $(TIMED) test/tests scripts/run-tests $(BUILD_DIR)

# Every test but those that draw the views, which the plain build runs; the
# test programs' own code is not instrumented, the product's is. Its QML
# files are not compiled ahead of time: its tests hardly load a view.
build-sanitize: deps
	$(TIMED) test-sanitize/configure scripts/configure $(SANITIZE_DIR) -G Ninja -DTORVEX_WERROR=ON $(SANITIZE_FLAGS) \
	  -DTORVEX_SANITIZE=address,undefined -DTORVEX_SANITIZE_TEST_CODE=OFF -DTORVEX_DRAWING_TESTS=OFF -DTORVEX_QML_CACHEGEN=OFF \
	  -DTORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	$(TIMED) test-sanitize/build cmake --build $(SANITIZE_DIR) -j $(JOBS) --target test_programs

test-sanitize: build-sanitize
	$(BESIDE) env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  JOBS=$(JOBS) $(TIMED) test-sanitize/tests scripts/run-tests $(SANITIZE_DIR)

# The tests marked THREADS (label "tsan"), built with optimisation so the
# instrumented engine keeps up with its audio server: -O1, which compiles in
# three quarters of the time -O2 takes, and whose tests ran as fast.
TSAN_FLAGS := $(call optimised_flags,-O1)
build-tsan: deps
	$(TIMED) test-tsan/configure scripts/configure $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON $(TSAN_FLAGS) \
	  -DTORVEX_SANITIZE=thread -DTORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	$(TIMED) test-tsan/build cmake --build $(TSAN_DIR) -j $(JOBS) --target tsan_tests

test-tsan: build-tsan
	$(BESIDE) env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  JOBS=$(JOBS) $(TIMED) test-tsan/tests scripts/run-tests $(TSAN_DIR) -L tsan

bench: build
	@scripts/with-test-services bash -c 'for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done'

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
