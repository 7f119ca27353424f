#!/usr/bin/env bash
# The package sources are taken from the host's apt configuration in both
# file forms, as arm64, source or other-suite sources; a host without a
# Debian source gets a clear refusal.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
convert="$root/scripts/arm64-apt-sources"
data="$root/tests/data/apt"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# <expected file>|<options>: arm64 by default; source indices; the sources of
# the release itself with other suites, for the host's architecture.
cases=(
  "expected|"
  "expected-src|--types deb-src --arch ''"
  "expected-suites|--suites 'trixie trixie-backports' --arch amd64"
)
options=()
for form in deb822 one_line; do
  for case in "${cases[@]}"; do
    expected="${case%%|*}"
    eval "options=(${case#*|})"
    if ! out="$("$convert" "${options[@]}" bookworm "$data/$form/sources.list" "$data/$form/sources.list.d")"; then
      fail "$form ${case#*|}: the converter refused"
    elif ! diff -u "$data/$form/$expected" <(printf '%s\n' "$out"); then
      fail "$form ${case#*|}: output differs from $data/$form/$expected"
    fi
  done
done
"$convert" --arch > /dev/null 2>&1
status=$?
[ $status -eq 2 ] || fail "an option without its value: exit status $status, expected 2"

err="$("$convert" bookworm "$data/none/sources.list" "$data/none/sources.list.d" 2>&1 >/dev/null)"
status=$?
[ $status -eq 1 ] || fail "no Debian source: exit status $status, expected 1"
grep -q 'no Debian package source for "bookworm"' <<< "$err" || fail "no Debian source: message was: $err"
grep -q 'VELTRIX_DEBIAN_MIRROR' <<< "$err" || fail "no Debian source: the message names no way out: $err"

# No package-source address may be written into the project itself.
if grep -rIlE 'https?://[^ ]*debian\.(org|net)' "$root/scripts" "$root/cmake" "$root/Makefile" \
     "$root/CMakeLists.txt" "$root/README.md" "$root/docs" 2>/dev/null; then
  fail "a Debian mirror address is written into the files above"
fi

[ $failed -eq 0 ] && echo "arm64 apt sources: all checks passed"
exit $failed
