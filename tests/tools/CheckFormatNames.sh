#!/usr/bin/env bash
# scripts/check-format over a scratch repository whose tracked files have names that look like
# options or hold a space, a per cent sign, a colon or a line feed, each with one planted fault
# beside clean ones: it reports exactly those faults and fails. Run with the source tree.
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

printf 'one\ntwo \nthree\n' >-q
printf 'one\r\ntwo\n' >-e
printf 'one\ntwo\n\tthree\n' >--
printf 'one\ntwo' >'a b'
printf 'one \xff\n' >$'new\nline'
printf 'one\ntwo  \n' >'50% c:d'
printf 'clean\n' >-dash.txt
printf 'clean\n' >$'clean\nname'
git add -A

status=0
./scripts/check-format >"$scratch/out" 2>"$scratch/err" || status=$?
expected=(
  "-q:2: whitespace at the end"
  "-e:1: carriage return"
  "--:3: TAB in the indentation"
  "a b: no newline at the end"
  "\$'new\\nline':1: not UTF-8"
  "50% c:d:2: whitespace at the end"
)
diff <(printf '%s\n' "${expected[@]}" | sort) <(sort "$scratch/out") || {
  echo "the faults reported differ from those planted (<: planted, >: reported)" >&2
  exit 1
}
if [ "$status" != 1 ]; then
  echo "exit status $status, not 1" >&2
  exit 1
fi
if [ "$(cat "$scratch/err")" != "check-format: the files above break .editorconfig" ]; then
  echo "unexpected errors:" >&2
  cat "$scratch/err" >&2
  exit 1
fi

# The same names with the faults mended pass.
printf 'one\ntwo\nthree\n' >-q
printf 'one\ntwo\n' >-e
printf 'one\ntwo\n    three\n' >--
printf 'one\ntwo\n' >'a b'
printf 'one\n' >$'new\nline'
printf 'one\n\n' >'50% c:d'
git add -A
./scripts/check-format
