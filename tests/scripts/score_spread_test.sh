#!/usr/bin/env bash
# The score spread of a saved result: reference iteration times from the
# source's table, the mean of the counted runtimes, the ratio to the
# section's geometric mean, marks outside 0.5-2x, invalid workloads out of
# the mean, and a refusal of what is not a saved result.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
spread="$root/scripts/score-spread"
data="$root/tests/data/score_spread"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

out="$("$spread" "$data/result.json")"
status=$?
[ $status -eq 1 ] || fail "a workload outside the band: exit status $status, expected 1"
# Geometric mean of 1000, 4000 and 250 is 1000.
expect() { grep -Eq -- "$1" <<< "$out" || fail "no line matching: $1"; }
expect "section 1 Single-Core: 3 scored, geometric mean 1000"
expect " 101 File Compression +372975273 +1.00 s +2.50 s +1000 +1.00$"
expect " 102 Navigation .* +1.74 s +400.0 ms +4000 +4.00  >>$"
expect " 103 HTML5 Browser .* +2.05 s +20.48 s +250 +0.25  <<$"
expect " 104 PDF Viewer .* invalid$"
expect "spread 16.0x \(scores 250 to 4000\); band 500 to 2000"
expect "section 10 GPU: 1 scored, geometric mean 100000"
expect " 305 Face Tracking .* +1.00 s +1.00 s +100000 +1.00$"

printf '{"sections": [{"id": 1, "workloads": [{"id": 101, "score": 2500, "valid": 1, "work": 1, "runtimes": [1]}]}]}' \
  > "${TMPDIR:-/tmp}/score-spread-one.json"
"$spread" "${TMPDIR:-/tmp}/score-spread-one.json" > /dev/null
status=$?
[ $status -eq 0 ] || fail "one workload in its band: exit status $status, expected 0"
rm -f "${TMPDIR:-/tmp}/score-spread-one.json"

for bad in /nonexistent.json "$root/tests/scripts/score_spread_test.sh"; do
  err="$("$spread" "$bad" 2>&1 >/dev/null)"
  status=$?
  [ $status -eq 2 ] || fail "$bad: exit status $status, expected 2"
  grep -q "cannot read a saved result" <<< "$err" || fail "$bad: message was: $err"
done

[ $failed -eq 0 ] && echo "score spread: all checks passed"
exit $failed
