#!/usr/bin/env bash
# scripts/setup as a user who is neither root nor has sudo, on a machine that lacks some
# packages (dpkg-query, id and apt-get stand in): it names what is missing for what was asked
# and the line that installs it, fails and installs nothing; --program asks only for the
# program's packages. Run with the source tree.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bin=$scratch/bin
mkdir "$bin"
for tool in env bash grep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
cat >"$bin/dpkg-query" <<'TOOL'
#!/bin/sh
for package; do :; done
case " $MISSING " in *" $package "*) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;; esac
printf 'install ok installed'
TOOL
printf '#!/bin/sh\necho 1000\n' >"$bin/id"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/ran"\nexit 1\n' "$scratch" >"$bin/apt-get"
chmod +x "$bin/dpkg-query" "$bin/id" "$bin/apt-get"

failed=0
while IFS='|' read -r missing option status named; do
  # From the stand-ins' folder, named relatively: a temporary folder may hold a ':'.
  output=$(cd "$bin" && env -i PATH=. MISSING="$missing" bash "$source_dir/scripts/setup" $option 2>&1) && got=0 || got=$?
  line="apt-get install --no-install-recommends $named"
  case=$(printf 'missing "%s", setup %s' "$missing" "$option")
  if [ "$got" -ne "$status" ]; then
    echo "$case: exit $got, wanted $status: $output" >&2
    failed=1
  elif [ -n "$named" ] && [[ "$output" != *"$line"* ]]; then
    echo "$case: does not say \"$line\": $output" >&2
    failed=1
  elif [ -z "$named" ] && [ -n "$output" ]; then
    echo "$case: says something though nothing it needs is missing: $output" >&2
    failed=1
  fi
  if [ -e "$scratch/ran" ]; then
    echo "$case: ran $(cat "$scratch/ran")" >&2
    rm "$scratch/ran"
    failed=1
  fi
done <<'CASES'
xvfb||1|xvfb
xvfb sshfs libgtest-dev||1|libgtest-dev xvfb sshfs
xvfb sshfs|--program|0|
libheif-dev xvfb|--program|1|libheif-dev
||0|
CASES
exit $failed
