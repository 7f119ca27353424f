#!/usr/bin/env bash
# Runs started in the same second keep their own result files: none
# replaces another's, and each run prints the names it wrote.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A launcher that writes its own process id into the files it is given.
mkdir -p "$work/build/bin"
cat > "$work/build/bin/launcher" <<'LAUNCHER'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case "$1" in
    --save|--export-html) echo "run $$" > "$2"; shift ;;
  esac
  shift
done
LAUNCHER
chmod +x "$work/build/bin/launcher"

# Every run sees the same second.
mkdir -p "$work/fakebin"
printf '#!/bin/sh\necho 20261219-041500\n' > "$work/fakebin/date"
chmod +x "$work/fakebin/date"

cd "$work"
for i in 1 2 3; do PATH="$work/fakebin:$PATH" "$root/scripts/run-benchmark" build > "out-$i" & done
wait
count=$(ls results/*.json | wc -l)
[ "$count" -eq 3 ] || fail "three runs left $count results: $(ls results)"
[ "$(ls results/*.html | wc -l)" -eq 3 ] || fail "three runs left other than 3 reports"
[ "$(cat results/*.json | sort -u | wc -l)" -eq 3 ] || fail "a result was replaced by another run's"
for i in 1 2 3; do
  saved=$(sed -n 's/^Result: //p' "out-$i")
  [ -s "$saved" ] || fail "run $i printed \"$saved\", which holds nothing"
  report=$(sed -n 's/^Report: //p' "out-$i")
  [ "$(cat "$saved")" = "$(cat "$report")" ] || fail "run $i: its result and report are another run's"
done
exit $failed
