#!/usr/bin/env bash
# Builds Murro's Debian package with Debian's own tooling (debian/, dh and
# dpkg-buildpackage), as root on Debian 12 or 13, installing its build
# dependencies first when some are missing.
#
#   bash scripts/package.sh [OUT_DIR]     (default: build-deb)
#
# The build's log goes to standard error; the last line on standard output is
# the path of the .deb. The same commit gives the same .deb bytes wherever and
# whenever it is built: the build's time is the commit's, and dpkg's default
# build flags map the build folder away.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build-deb}

if ! command -v dpkg-checkbuilddeps > /dev/null || ! dpkg-checkbuilddeps > /dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends dpkg-dev >&2
  apt-get build-dep -y -qq ./ >&2
fi

# A copy of the work tree as it stands (uncommitted changes included, build
# output left out), since dpkg-buildpackage builds in the tree it is given and
# writes its packages beside it. Its files are dated now, which dpkg clamps to
# the build's time, so a checkout's own file dates never reach the package.
package=$(dpkg-parsechangelog -S Source)
version=$(dpkg-parsechangelog -S Version)
mkdir -p "$out"
out=$(cd "$out" && pwd)
tree="$out/$package-${version%-*}"
rm -rf "$tree" "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x --touch -C "$tree"

# Without a commit (a copy of the tree with a bare index, as on Debian 13 by
# scripts/debian13.sh) dpkg takes the time of the changelog's latest entry.
if commit_time=$(git log -1 --format=%ct 2> /dev/null) && [[ -n $commit_time ]]; then
  export SOURCE_DATE_EPOCH=$commit_time
fi

(cd "$tree" && dpkg-buildpackage --build=binary --no-sign) >&2
rm -rf "$tree"

deb="$out/${package}_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || { echo "package.sh: no $deb" >&2; exit 1; }
echo "$deb"
