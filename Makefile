# Front door for the CMake build. `make demo` runs the program on a fresh
# sample RemoteAccess system; `make test` builds and runs every test twice,
# once plain and once under AddressSanitizer and UndefinedBehaviorSanitizer;
# `make install` builds a Release program of its own and installs it
# stripped, with its manual page (PREFIX=/usr/local by default; DESTDIR is
# honoured for packaging). `make fuzz` builds the libFuzzer targets with
# clang and runs each for FUZZ_SECONDS, printing the inputs each one tried.

JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
SAMPLE  := $(BUILD)/sample
RELEASE ?= build-release
PREFIX  ?= /usr/local
FUZZ    ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++

.PHONY: all build demo test test-plain test-asan fuzz fuzz-build bench bench-build microbench install clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target quentox mksample manpage
	rm -rf $(SAMPLE)
	$(BUILD)/mksample $(SAMPLE)
	RA='C:\RA' QUENTOX_DRIVE_C=$(SAMPLE) $(BUILD)/quentox

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQUENTOX_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --no-tests=error -j $(JOBS)

fuzz-build:
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DQUENTOX_FUZZ=ON
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	tests/fuzz/run_fuzzers.sh $(FUZZ) $(FUZZ_SECONDS)

# `make bench` times the whole program (a Release build) on the benchmark's
# cases beside the floor program and, where installed, crashmaint; the table
# goes to build-bench/bench-table.md. BENCH_RUNS sets the runs per program,
# BENCH_CASES a comma-separated choice of cases (names in bench/cases.cc),
# BENCH_ARGS anything else for bench/qxbench.cc (--no-strace, --no-peer).
# `make microbench` runs the Google Benchmark suite of the back ends.
BENCH_RUNS  ?= 5
BENCH_CASES ?=
BENCH_ARGS  ?=

bench-build:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUENTOX_BENCH=ON -DQUENTOX_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

bench: bench-build
	build-bench/qxbench --quentox build-bench/quentox --floor build-bench/quentox_floor --spawn build-bench/qxspawn \
	  --work build-bench/bench --out build-bench/bench-table.md --runs $(BENCH_RUNS) \
	  $(if $(BENCH_CASES),--cases $(BENCH_CASES)) $(BENCH_ARGS)

microbench: bench-build
	build-bench/quentox_bench

install:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DQUENTOX_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target quentox manpage
	cmake --install $(RELEASE) --strip --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) $(FUZZ) build-bench
