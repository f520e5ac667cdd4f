# Front door for the CMake build. `make demo` runs the program on a fresh
# sample RemoteAccess system; `make test` builds and runs every test twice,
# once plain and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# `make fuzz` builds the libFuzzer targets with clang and runs each for
# FUZZ_SECONDS, printing the inputs each one tried.

JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
SAMPLE  := $(BUILD)/sample
FUZZ    ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++

.PHONY: all build demo test test-plain test-asan fuzz fuzz-build bench install clean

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

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUENTOX_BENCH=ON -DQUENTOX_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	build-bench/quentox_bench

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) build-bench
