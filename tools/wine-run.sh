#!/bin/sh
# Runs one Windows test program under Wine for ctest: the Wine loader given
# first, then the program and its arguments. Every test program writes a
# line before anything else, so a failure with no output at all is the
# loader's, not the test's (a Wine loader under heavy load now and then
# ends at once with 1, having started nothing): such a start is tried
# again, three times in all.
wine=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for try in 1 2 3; do
  "$wine" "$@" >"$out" 2>&1
  rc=$?
  if [ "$rc" -eq 0 ] || [ -s "$out" ]; then break; fi
  echo "wine-run: $wine ended at once with $rc and no output (start $try of 3)" >&2
done
cat "$out"
exit "$rc"
