#!/usr/bin/env bash
# Runs a command on Debian 13 (trixie) from a Debian machine, as root: in a
# minimal trixie root made by mmdebstrap, holding a copy of this checkout.
#
#   bash scripts/debian13.sh [--keep DIR] COMMAND...
#
# e.g. `bash scripts/debian13.sh bash scripts/test.sh`. The copy is the work
# tree as it stands (uncommitted changes included, build output left out); its
# artifacts/ is copied back afterwards. Without --keep the root is made anew in
# a temporary folder and removed afterwards; with --keep it is made in DIR once
# and used again by later runs, so packages installed there stay installed.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD

keep=""
if [[ ${1:-} == --keep ]]; then
  keep=$2
  shift 2
fi
(($#)) || { echo "usage: $0 [--keep DIR] COMMAND..." >&2; exit 2; }

# The mirrors this machine's apt already uses, so the root comes from the same place.
mirror_of() {
  grep -rhoE "https?://[^ ]+/$1/?( |$)" /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 | tr -d ' ' || true
}
debian_mirror=$(mirror_of debian)
security_mirror=$(mirror_of debian-security)

command -v mmdebstrap > /dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
}

root=${keep:-$(mktemp -d /var/tmp/murro-trixie.XXXXXX)}
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  [[ -n $keep ]] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT

if [[ ! -x $root/usr/bin/apt-get ]]; then
  rm -rf --one-file-system "$root"
  mmdebstrap --variant=minbase --components=main --include=ca-certificates,git,apt-utils \
    trixie "$root" "deb ${debian_mirror:-http://deb.debian.org/debian} trixie main" \
    "deb ${security_mirror:-http://deb.debian.org/debian-security} trixie-security main"
fi

# This machine's own certificate authorities (a proxy's, say) for apt and npm in the root.
if compgen -G "/usr/local/share/ca-certificates/*.crt" > /dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates > /dev/null 2>&1
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

for fs in proc sys dev dev/pts dev/shm; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done

# A kept root keeps its build output and node_modules, so a later run rebuilds
# only what changed; everything else is the work tree as it is now.
mkdir -p "$root/src"
find "$root/src" -mindepth 1 -maxdepth 1 ! -name node_modules ! -name 'build*' -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$root/src"
# A git index of the copy, for what lists the tree's files with git ls-files.
git -C "$root/src" init -q && git -C "$root/src" add -A
# The settings of ours that the caller gave (MURRO_FLOOD_LINES and the like) go along.
murro_settings=()
while IFS= read -r setting; do murro_settings+=("$setting"); done < <(env | grep -E '^MURRO_[A-Z0-9_]*=' || true)

status=0
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
  npm_config_cafile=/etc/ssl/certs/ca-certificates.crt \
  "${murro_settings[@]}" \
  /bin/bash -c 'cd /src && exec "$@"' bash "$@" < /dev/null || status=$?

if [[ -d $root/src/artifacts ]]; then
  mkdir -p "$checkout/artifacts/debian13"
  cp -r "$root/src/artifacts/." "$checkout/artifacts/debian13/"
fi
exit "$status"
