#!/usr/bin/env bash
# The interpreter's source indices are the host's apt sources renamed to the
# next release, in both file forms; unknown releases and hosts without a
# Debian source are refused.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
convert="$root/scripts/next-release-sources"
data="$root/tests/data/apt"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for form in deb822 one_line; do
  if ! out="$("$convert" bookworm "$data/$form/sources.list" "$data/$form/sources.list.d")"; then
    fail "$form: the converter refused"
  elif ! diff -u "$data/$form/expected-next" <(printf '%s\n' "$out"); then
    fail "$form: output differs from $data/$form/expected-next"
  fi
done

for codename in sid buster; do
  err="$("$convert" "$codename" "$data/deb822/sources.list" "$data/deb822/sources.list.d" 2>&1 >/dev/null)"
  status=$?
  [ $status -eq 1 ] || fail "$codename: exit status $status, expected 1"
  grep -q "no next release known after \"$codename\"" <<< "$err" || fail "$codename: message was: $err"
done

"$convert" bookworm "$data/none/sources.list" "$data/none/sources.list.d" > /dev/null 2>&1
status=$?
[ $status -eq 1 ] || fail "no Debian source: exit status $status, expected 1"

[ $failed -eq 0 ] && echo "next release sources: all checks passed"
exit $failed
