# Sourced by the scripts that fetch Debian packages or source packages
# without installing anything: apt runs with a private state (its own
# package lists, an empty status file, its own cache and sources) over this
# machine's own apt sources (its mirror, proxy or snapshot), converted by
# scripts/arm64-apt-sources. VELTRIX_DEBIAN_MIRROR (and, for the scripts that
# read it, VELTRIX_DEBIAN_SECURITY_MIRROR) replace those sources.
# shellcheck shell=bash

private_apt_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# private_apt_digest: the SHA-256 of standard input, in hex.
private_apt_digest() {
  sha256sum | cut -d' ' -f1
}

# private_apt_current <stamp> <want> [first-line]: whether <stamp> holds
# <want> (or, with first-line, starts with it), i.e. the tree is up to date.
# Each script's <want> takes a fixed "recipe" value, changed by hand whenever
# a change to the script gives another result. Its first value is the digest
# of the script that the stamps took before, so trees made then stay current.
private_apt_current() {
  [ -f "$1" ] || return 1
  if [ "${3:-}" = first-line ]; then
    [ "$(head -n 1 "$1")" = "$2" ]
  else
    [ "$(cat "$1")" = "$2" ]
  fi
}

# private_apt_init <state> [--arch ARCH] [folder...]: makes the state's
# folders (and the caller's own below it), empties its status file and sets
# private_apt_options, the apt-get and apt-cache options that use it. ARCH
# makes apt see that architecture only.
private_apt_init() {
  local state="$1" arch=""
  shift
  if [ "${1:-}" = --arch ]; then
    arch="$2"
    shift 2
  fi
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources"
  local folder
  for folder in "$@"; do
    mkdir -p "$state/$folder"
  done
  : > "$state/status"
  private_apt_options=(
    -o "Dir::State::Lists=$state/lists"
    -o "Dir::State::status=$state/status"
    -o "Dir::Cache=$state/cache"
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$state/sources"
    -o "Dir::Etc::Preferences=/dev/null"
    -o "Dir::Etc::PreferencesParts=/dev/null"
  )
  if [ -n "$arch" ]; then
    private_apt_options+=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch")
  fi
  private_apt_options+=(
    -o "APT::Sandbox::User=$(id -un)"
    -o "Acquire::Languages=none"
  )
}

# private_apt_codename [hint]: prints this machine's release codename; fails
# with a message (and the hint) when /etc/os-release names none.
# shellcheck disable=SC2120
private_apt_codename() {
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  if [ -z "$codename" ]; then
    echo "${0##*/}: /etc/os-release names no VERSION_CODENAME${1:+; $1}" >&2
    return 1
  fi
  echo "$codename"
}

# private_apt_next_release <codename>: prints the Debian release after it.
private_apt_next_release() {
  case "$1" in
    bookworm) echo trixie ;;
    trixie) echo forky ;;
    *) echo "${0##*/}: no next release known after \"$1\"" >&2; return 1 ;;
  esac
}

# private_apt_mirrored [security]: whether VELTRIX_DEBIAN_MIRROR (or, with
# security, VELTRIX_DEBIAN_SECURITY_MIRROR) replaces the machine's sources.
# shellcheck disable=SC2120
private_apt_mirrored() {
  [ -n "${VELTRIX_DEBIAN_MIRROR:-}" ] ||
    { [ "${1:-}" = security ] && [ -n "${VELTRIX_DEBIAN_SECURITY_MIRROR:-}" ]; }
}

# private_apt_mirror_sources <file> <types> <arch> <suites> [<security suites>]
# Writes the sources of the mirror variables: <suites> from
# VELTRIX_DEBIAN_MIRROR and, when given, <security suites> from
# VELTRIX_DEBIAN_SECURITY_MIRROR. An empty <arch> writes no Architectures.
private_apt_mirror_sources() {
  local file="$1" types="$2" arch="$3" suites="$4" security_suites="${5:-}"
  local security_uri="" entry uri
  [ -n "$security_suites" ] && security_uri="${VELTRIX_DEBIAN_SECURITY_MIRROR:-}"
  : > "$file"
  for entry in "${VELTRIX_DEBIAN_MIRROR:-}|$suites" "$security_uri|$security_suites"; do
    uri="${entry%%|*}"
    [ -n "$uri" ] || continue
    [ -s "$file" ] && echo >> "$file"
    {
      printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\n' "$types" "$uri" "${entry#*|}"
      [ -z "$arch" ] || printf 'Architectures: %s\n' "$arch"
      printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    } >> "$file"
  done
}

# private_apt_host_sources <converter> [option...] <codename>: runs
# scripts/<converter> (arm64-apt-sources or next-release-sources) with the
# options over the source files this machine's apt reads; prints its output.
private_apt_host_sources() {
  local converter="$1" source_list source_parts
  shift
  eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d)"
  "$private_apt_root/scripts/$converter" "$@" "${source_list:-/etc/apt/sources.list}" \
    "${source_parts:-/etc/apt/sources.list.d}"
}
