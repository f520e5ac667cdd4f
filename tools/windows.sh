#!/usr/bin/env bash
# windows.sh build|test JOBS: the Windows builds, cross-built with Debian's
# mingw-w64 (the POSIX-thread compilers) for 64-bit (x86_64) and 32-bit
# (i686) Windows, one build tree each (build-win64, build-win32).
#
# build: quentox.exe of each, statically linked and stripped, with the
#   manual as a text file beside it, in build-windows/<arch>/, and a zip of
#   the two per architecture, build-windows/quentox-VERSION-windows-<arch>.zip.
# test: the test programs of each build under Wine (wine64 for the 64-bit
#   build; the 32-bit one under wine32 where it is installed, else built and
#   started once if it can be), then the Linux program beside the Windows
#   build (tests/wine: locks across the two, the sample purged alike).
#
# Wine runs with WINEDEBUG=-all in a prefix of its own (WINEPREFIX, a
# temporary directory unless one is given), which ends with the script.
# Each step prints one line; the whole log is build-windows/windows.log.
set -u
mode=$1 jobs=$2
out=build-windows
mkdir -p "$out"
log=$out/windows.log
: >"$log"
version=$(sed -n 's/.*kProgramVersion\[\] = "\([^"]*\)".*/\1/p' src/purge/options.h)
wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
start=$(date +%s)
status=0

fail() {
  grep -Ev '^\[ *[0-9]+%\] |^-- ' "$log" | tail -n 40
  echo "windows: $* (the whole log: $log)"
  exit 1
}

export WINEDEBUG=-all
made_prefix=""
if [ "$mode" = test ] && [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d /tmp/quentox-wine.XXXXXX)
  made_prefix=$WINEPREFIX
  export WINEPREFIX
fi
end_wine() {
  if [ -n "$made_prefix" ]; then
    WINEPREFIX=$made_prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    rm -rf "$made_prefix"
  fi
}
trap end_wine EXIT
# A Wine server started by a Wine program keeps that program's standard
# output and error open as long as it runs; started by a test under ctest,
# it would hold that test's pipe, and ctest waits for the pipe to close
# (until the test's time-out) while the other tests keep the server alive.
# So the prefix's server is started here, writing nowhere, and kept until
# the end. (With a WINEPREFIX of one's own, start its server so first:
# `wineserver -p`.)
if [ -n "$made_prefix" ]; then
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
fi

# Whether a Wine loader can start a program of this build here.
starts() { [ -x "$1" ] && "$1" "$2/quentox.exe" --version >>"$log" 2>&1; }

for arch in x86_64 i686; do
  case $arch in
    x86_64) dir=build-win64 bits=64 wine=$wine64 ;;
    i686) dir=build-win32 bits=32 wine=$wine32 ;;
  esac
  emulator=()
  # Through tools/wine-run.sh, which starts again a loader that ended at once.
  [ "$mode" = test ] && [ -x "$wine" ] && emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tools/wine-run.sh;$wine")
  [ "$mode" = build ] && emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR=)
  tests=OFF
  [ "$mode" = test ] && tests=ON
  # The build's log lives in its tree, which a fresh clone does not have yet.
  mkdir -p "$dir"
  built=$dir/windows-build.log
  if ! { cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/windows-$arch.cmake -DCMAKE_BUILD_TYPE=Release \
           -DQUENTOX_TESTS=$tests "${emulator[@]}" &&
         cmake --build "$dir" -j "$jobs" --target quentox; } >"$built" 2>&1; then
    cat "$built" >>"$log"
    fail "the $bits-bit build failed"
  fi
  cat "$built" >>"$log"
  if grep -q 'warning:' "$built"; then
    grep -E 'warning:' "$built" | head
    echo "windows: the compiler warned (the whole log: $log)"
  fi
  if [ "$mode" = build ]; then
    # The manual page, made by the Linux build's own generator and set as
    # text with CR LF line ends.
    if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$jobs" --target manpage; } \
         >>"$log" 2>&1; then
      fail "the manual page could not be made"
    fi
    command -v groff >/dev/null || fail "groff is missing (apt-get install groff-base)"
    command -v zip >/dev/null || fail "zip is missing (apt-get install zip)"
    mkdir -p "$out/$arch"
    $arch-w64-mingw32-strip -o "$out/$arch/quentox.exe" "$dir/quentox.exe" || fail "strip failed"
    # Latin-1, which Windows's own code page 1252 holds, for the page's
    # few accented letters.
    groff -t -man -Tlatin1 -P-cbou build/quentox.1 2>"$out/groff.err" | sed 's/$/\r/' >"$out/$arch/quentox.txt"
    cat "$out/groff.err" >>"$log"
    if [ -s "$out/groff.err" ]; then cat "$out/groff.err"; fi
    rm -f "$out/groff.err"
    test -s "$out/$arch/quentox.txt" || fail "the manual could not be set as text"
    zip_file=$out/quentox-$version-windows-$arch.zip
    rm -f "$zip_file"
    (cd "$out/$arch" && zip -q -X "../$(basename "$zip_file")" quentox.exe quentox.txt) || fail "zip failed"
    echo "windows: $zip_file ($(stat -c %s "$out/$arch/quentox.exe") bytes quentox.exe, quentox.txt)"
    continue
  fi
  # test
  if [ ${#emulator[@]} -eq 0 ]; then
    echo "win$bits  built; $wine is not installed here, so it was not started"
    continue
  fi
  if ! starts "$wine" "$dir"; then
    echo "win$bits  built; $wine cannot start it here, so its tests were not run"
    continue
  fi
  step=$(date +%s)
  tools/runtests.sh "win$bits" "$dir" "$jobs" -DCMAKE_TOOLCHAIN_FILE=cmake/windows-$arch.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUENTOX_TESTS=ON "${emulator[@]}" || status=1
  echo "win$bits: its tests under $(basename "$wine") took $(( $(date +%s) - step )) s"
  # The Linux program beside this build.
  if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$jobs" --target test_wine; } \
       >>"$log" 2>&1; then
    fail "the Linux side of the Wine tests did not build"
  fi
  peers=$(QUENTOX_WINDOWS_BUILD=$PWD/$dir QUENTOX_WINE=$wine build/test_wine 2>&1)
  rc=$?
  echo "$peers" >>"$log"
  if [ $rc -ne 0 ]; then
    echo "$peers" | grep -v '^\[ *\(RUN\|OK\) '
    status=1
  fi
  echo "win$bits  test_wine $(echo "$peers" | sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from.*ran.*/\1/p') tests  $([ $rc -eq 0 ] && echo "all passed" || echo FAILED), beside Linux peers"
done
[ "$mode" = test ] && echo "windows: the Windows tests took $(( $(date +%s) - start )) s"
exit $status
