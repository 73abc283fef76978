#!/usr/bin/env bash
# scripts/check-format over a scratch repository whose tracked files have names that look like
# options, stand for standard input ("-") or hold a space, a per cent sign, a colon or a line
# feed: with faults planted in some, it reports exactly those and fails; with them mended, it
# passes. Run with the source tree.
set -euo pipefail
source_dir=$1
export LC_ALL=C.UTF-8 GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
repo=$scratch/repo
mkdir -p "$repo/scripts"
cp "$source_dir/scripts/check-format" "$repo/scripts/"
cp "$source_dir/.editorconfig" "$repo/"
cd "$repo"
git init -q .

# Tracks the files as they are and runs the check: it reports the faults given (in any order),
# and fails exactly when there is one.
expect() { # case, then the faults
  local case=$1 status=0
  shift
  git add -A
  ./scripts/check-format >"$scratch/out" 2>"$scratch/err" || status=$?
  diff <(if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi | sort) <(sort "$scratch/out") || {
    echo "$case: the faults reported differ from those planted (<: planted, >: reported)" >&2
    exit 1
  }
  local wanted_status=0 wanted_err=
  if [ $# -gt 0 ]; then
    wanted_status=1 wanted_err="check-format: the files above break .editorconfig"
  fi
  if [ "$status" != "$wanted_status" ]; then
    echo "$case: exit status $status, not $wanted_status" >&2
    exit 1
  fi
  if [ "$(cat "$scratch/err")" != "$wanted_err" ]; then
    echo "$case: unexpected errors:" >&2
    cat "$scratch/err" >&2
    exit 1
  fi
}

printf 'one\ntwo \nthree\n' >-q
printf 'one\r\ntwo\n' >-e
printf 'one\ntwo\n\tthree\n' >--
printf 'one\ntwo' >'a b'
printf 'one \xff\n' >$'new\nline'
printf 'one\ntwo  \n' >'50% c:d'
printf 'one\t\ntwo' >-
printf 'clean\n' >-dash.txt
printf 'clean\n' >$'clean\nname'
expect "a fault in each" \
  "-q:2: whitespace at the end" \
  "-e:1: carriage return" \
  "--:3: TAB in the indentation" \
  "a b: no newline at the end" \
  "\$'new\\nline':1: not UTF-8" \
  "50% c:d:2: whitespace at the end" \
  "-:1: whitespace at the end" \
  "-: no newline at the end"

# The faults mended but one, beside a clean "-"; then that one too.
printf 'one\ntwo\nthree\n' >-q
printf 'one\ntwo\n' >-e
printf 'one\ntwo\n    three\n' >--
printf 'one\ntwo\n' >'a b'
printf 'one\n' >$'new\nline'
printf 'one\ntwo\n' >-
expect "a fault beside a clean \"-\"" "50% c:d:2: whitespace at the end"
printf 'one\n\n' >'50% c:d'
expect "all clean"
