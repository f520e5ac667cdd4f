# Front door for the CMake build. `make demo` runs the program on a fresh
# sample RemoteAccess system; `make test` builds and runs every test twice,
# once plain and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# printing a line per test program (the whole logs are BUILD/test.log and
# ASAN/test.log); `make install` builds a Release program of its own and
# installs it stripped, with its manual pages, bash completion, logrotate
# rule and example cron file (PREFIX=/usr/local by default; DESTDIR is
# honoured), and `make uninstall` removes what it put; `make deb` builds
# the Debian package in build-deb/. `make fuzz` builds the libFuzzer targets
# with clang and runs each for FUZZ_SECONDS, printing the inputs each one
# tried.

JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
SAMPLE  := $(BUILD)/sample
RELEASE ?= build-release
PREFIX  ?= /usr/local
FUZZ    ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
DEB     ?= build-deb
# The hardening Debian builds its packages with, for the installed program.
HARDEN  := -DCMAKE_CXX_FLAGS='-fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security' \
           -DCMAKE_EXE_LINKER_FLAGS='-Wl,-z,relro -Wl,-z,now'

# The build trees run make themselves: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all build demo test test-plain test-asan fuzz fuzz-build bench bench-build microbench install uninstall deb \
        windows windows-test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The build's own lines go to $(BUILD)/demo.log, shown when it fails.
demo:
	@mkdir -p $(BUILD)
	@if ! { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo && \
	        cmake --build $(BUILD) -j $(JOBS) --target quentox quentox-sample manpage && \
	        rm -rf $(SAMPLE) && $(BUILD)/quentox-sample $(SAMPLE); } >$(BUILD)/demo.log 2>&1; then \
	  cat $(BUILD)/demo.log; echo "make demo: the build failed (log: $(BUILD)/demo.log)" >&2; exit 1; fi
	@RA='C:\RA' QUENTOX_DRIVE_C=$(SAMPLE) $(BUILD)/quentox; status=$$?; \
	  echo "make demo: $(BUILD)/quentox built, sample system in $(SAMPLE) (log: $(BUILD)/demo.log)"; \
	  exit $$status

test: test-plain test-asan

test-plain:
	@tools/runtests.sh plain $(BUILD) $(JOBS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

test-asan:
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  tools/runtests.sh asan $(ASAN) $(JOBS) -DCMAKE_BUILD_TYPE=Debug -DQUENTOX_SANITIZE=ON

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
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DQUENTOX_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(HARDEN)
	cmake --build $(RELEASE) -j $(JOBS)
	cmake --install $(RELEASE) --strip
	printf '%s\n' '$(DESTDIR)' >$(RELEASE)/install-destdir

# Removes the files the last `make install` put ($(RELEASE)/install_manifest.txt),
# below the DESTDIR it was given.
uninstall:
	DESTDIR="$$(cat $(RELEASE)/install-destdir 2>/dev/null)" \
	  cmake -DMANIFEST=$(abspath $(RELEASE))/install_manifest.txt -P packaging/uninstall.cmake

# The Debian package, build-deb/quentox_VERSION_ARCH.deb; the build's lines
# go to $(DEB)/deb.log, shown when it fails.
deb:
	@mkdir -p $(DEB)
	@rm -f $(DEB)/quentox_*.deb
	@if ! { cmake -S . -B $(DEB) -DCMAKE_BUILD_TYPE=Release -DQUENTOX_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr $(HARDEN) && \
	        cmake --build $(DEB) -j $(JOBS) && (cd $(DEB) && cpack -G DEB); } >$(DEB)/deb.log 2>&1; then \
	  cat $(DEB)/deb.log; echo "make deb: the build failed (log: $(DEB)/deb.log)" >&2; exit 1; fi
	@echo "make deb: $$(ls $(DEB)/quentox_*.deb) (log: $(DEB)/deb.log)"

# `make windows` cross-builds quentox.exe for 64-bit and 32-bit Windows
# (Debian's g++-mingw-w64-x86-64-posix and g++-mingw-w64-i686-posix),
# statically linked, each with the manual as a text file beside it, and a
# zip per architecture in build-windows/. `make windows-test` builds the
# Windows tests and runs them under Wine (wine64; the 32-bit build under
# wine32 where it is installed), then the Linux tests beside the Windows
# build (tools/windows.sh).
windows:
	@tools/windows.sh build $(JOBS)

windows-test:
	@tools/windows.sh test $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN) $(RELEASE) $(FUZZ) $(DEB) build-bench build-win64 build-win32 build-windows
