#!/usr/bin/env bash
# runtests.sh NAME BUILD_DIR JOBS [CMAKE_ARGUMENT...]: configures and builds
# BUILD_DIR, runs its tests with ctest (--output-on-failure, JOBS at once)
# and prints one line per test program (the tests' ctest label), the output
# of every test that failed, in full, and ctest's closing line. A program
# whose tests skipped says how many and why (the first words of each
# reason GoogleTest gave, from ctest's LastTest.log), so that a green run
# does not hide a group of tests that did not run. The whole
# log, the build's lines included, is BUILD_DIR/test.log. The build's lines
# are printed only when it fails or the compiler warned. Exits non-zero
# when the build or a test failed.
set -u
name=$1 dir=$2 jobs=$3
shift 3
mkdir -p "$dir"
log=$dir/test.log
: >"$log"

# The build's own chatter: progress and status lines.
chatter='^\[ *[0-9]+%\] |^-- |^Consolidate compiler generated dependencies'

if ! { cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } >>"$log" 2>&1; then
  grep -Ev "$chatter" "$log"
  echo "$name: the build failed (the whole log: $log)"
  exit 1
fi
if grep -q 'warning:' "$log"; then
  grep -Ev "$chatter" "$log"
  echo "$name: the compiler warned (the whole log: $log)"
fi

# Which program each test belongs to, by number.
labels=$dir/test-labels.txt
: >"$labels"
(cd "$dir" && ctest --print-labels) | sed -n 's/^  //p' | while read -r label; do
  (cd "$dir" && ctest -N -L "^$label\$") | sed -n "s/^ *Test *#\\([0-9]*\\):.*/\\1 $label/p" >>"$labels"
done

start=$(wc -l <"$log")
status=0
(cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs") >>"$log" 2>&1 || status=$?

# What each test ctest ran printed: the reasons GoogleTest gave for skips.
outputs=$dir/Testing/Temporary/LastTest.log
[ -f "$outputs" ] || outputs=/dev/null

tail -n +"$((start + 1))" "$log" | awk -v name="$name" -v logfile="$log" -v status="$status" -v jobs="$jobs" -v labels="$labels" -v outputs="$outputs" '
  FILENAME == labels { label[$1] = $2; next }
  # "N/M Test: NAME" opens a test'"'"'s output; GoogleTest puts its reason on
  # the line after "FILE:LINE: Skipped", cut here to its first clause.
  FILENAME == outputs {
    if ($0 ~ /^[0-9]+\/[0-9]+ Test: /) { current = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", current); sub(/ .*/, "", current); after_skip = 0 }
    else if ($0 ~ /: Skipped$/) after_skip = 1
    else if (after_skip) {
      after_skip = 0
      why = $0
      if (why ~ /^\[  SKIPPED \]/ || why == "") why = "no reason given"
      sub(/(: |, |; ).*/, "", why); sub(/[:,;]$/, "", why)
      if (!(current in reason)) reason[current] = why
    }
    next
  }
  function end_block() { failing = 0 }
  # The lines of a failed test, with runs of blank lines made one.
  function show(line) { if (line != "" || last != "") print line; last = line }
  /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
    end_block()
    n = $0; sub(/^ *[0-9]+\/[0-9]+ +Test +#/, "", n); sub(/:.*/, "", n)
    l = (n in label) ? label[n] : "(no label)"
    seen[l] = 1; tests[l]++
    if ($NF == "sec") secs[l] += $(NF - 1)
    if ($0 ~ / Passed +[0-9.]+ sec$/) { passed[l]++ }
    else if ($0 ~ /\*\*\*Skipped/) {
      skipped[l]++; skips++
      t = $0; sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /, "", t); sub(/ .*/, "", t)
      why = (t in reason) ? reason[t] : "no reason given"
      if (!((l, why) in because)) whys[l] = whys[l] SUBSEP why
      because[l, why]++
    }
    else { failed[l]++; failing = 1; show($0) }
    next
  }
  /^ +Start +[0-9]+: / { end_block(); next }
  /^[0-9]+% tests passed/ { end_block(); closing = $0; next }
  /^Total Test time \(real\)/ { total = $0; sub(/.*= */, "", total); next }
  /^The following tests FAILED:/ { listing = 1; show(""); show($0); next }
  listing && /^\t/ { show($0); next }
  { listing = 0 }
  failing { show($0) }
  END {
    end_block()
    count = 0; all = 0
    for (l in seen) { order[++count] = l; all += tests[l] }
    for (i = 2; i <= count; i++)
      for (j = i; j > 1 && order[j - 1] > order[j]; j--) { t = order[j]; order[j] = order[j - 1]; order[j - 1] = t }
    for (i = 1; i <= count; i++) {
      l = order[i]
      verdict = failed[l] ? sprintf("%d FAILED", failed[l]) : "all passed"
      if (skipped[l]) verdict = verdict sprintf(", %d skipped", skipped[l])
      said = ""
      if (skipped[l]) {
        n = split(substr(whys[l], 2), why_list, SUBSEP)
        for (k = 1; k <= n; k++) said = said sprintf("%s%d skipped: %s", k > 1 ? "; " : "  ", because[l, why_list[k]], why_list[k])
      }
      printf "%-6s %-13s %5d tests  %-22s %8.1f s%s\n", name, l, tests[l], verdict, secs[l], said
    }
    if (closing != "") print closing
    skipped_all = skips ? sprintf(", %d of them skipped", skips) : ""
    if (total != "") printf "%s: %d tests in %s, %s at a time%s; the whole log: %s\n", name, all, total, jobs, skipped_all, logfile
    else printf "%s: the whole log: %s\n", name, logfile
    if (closing == "" && status != 0) exit 2
  }
' "$labels" "$outputs" -
rc=$?
if [ "$rc" = 2 ]; then
  # ctest ended without running the tests: its own words, in full.
  tail -n +"$((start + 1))" "$log"
fi
exit "$status"
