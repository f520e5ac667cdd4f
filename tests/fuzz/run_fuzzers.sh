#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD_DIR for SECONDS each (all at once,
# each in one process) and prints per target how many inputs libFuzzer
# tried. Fails when any target found a fault; the input that failed is kept
# in BUILD_DIR/fuzz-artifacts/<target>/ and the fuzzer's output in
# BUILD_DIR/fuzz-logs/<target>.log.
#
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]
#
# Each target starts from its saved inputs in tests/fuzz/corpus/<target>/
# (but those of tests/fuzz/known_faults.txt) and from what earlier runs
# found, in BUILD_DIR/fuzz-corpus/<target>/ (new inputs go there, never into
# the source tree).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]}"
seconds="${2:?usage: run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]}"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(ra_records hudson_base jam_base dates numbers)
fi

known="$(sed -n 's/^\([^# ][^ \t]*\).*/\1/p' "$here/known_faults.txt")"

pids=()
for t in "${targets[@]}"; do
  bin="$build/${t}_fuzz"
  [ -x "$bin" ] || { echo "missing fuzz target $bin (build it with make fuzz)" >&2; exit 2; }
  mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-artifacts/$t" "$build/fuzz-logs"
  # The saved inputs as seeds, through links, without the known faults.
  seeds="$build/fuzz-seeds/$t"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  for f in "$here/corpus/$t"/*; do
    grep -qxF "$t/$(basename "$f")" <<<"$known" || ln -s "$f" "$seeds/"
  done
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/fuzz-artifacts/$t/")
  [ -f "$here/$t.dict" ] && args+=(-dict="$here/$t.dict")
  "$bin" "${args[@]}" "$build/fuzz-corpus/$t" "$seeds" >"$build/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-12s %12s %8s  %s\n' target inputs seconds result
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  wait "${pids[$i]}"
  rc=$?
  log="$build/fuzz-logs/$t.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  [ -n "$runs" ] || runs="$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  secs="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
  if [ "$rc" -eq 0 ]; then
    result=ok
  else
    failed=1
    artifact="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
    result="FAULT (exit $rc) ${artifact:-see $log}"
  fi
  printf '%-12s %12s %8s  %s\n' "$t" "${runs:-?}" "${secs:-?}" "$result"
done
if [ "$failed" -ne 0 ]; then
  for t in "${targets[@]}"; do
    log="$build/fuzz-logs/$t.log"
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY|check failed|deadly signal|timeout' "$log"; then
      echo "---- $t: $log" >&2
      grep -E -A 25 '^==[0-9]+==ERROR|check failed|deadly signal|ALARM: working on the last Unit' "$log" | head -n 60 >&2
    fi
  done
fi
exit "$failed"
