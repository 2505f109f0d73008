#!/usr/bin/env bash
# Installs everything Murro needs to build, run and test on a fresh Debian 12
# or Debian 13 machine. Safe to run again: apt-get and npm ci are both idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libsimdjson-dev libbrotli-dev libgtest-dev
  python3 nodejs
  xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick
  libgtk-layer-shell-dev sway grim weston xwayland i3-wm wlr-randr
  mutter gnome-shell kwin-wayland x11-apps
  libxss-dev libxrandr-dev
  dbus at-spi2-core python3-pyatspi python3-dbus python3-gi dunst
  orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  chromium oneko
  clang clang-format
  python3-flake8 python3-graphql-core
  dpkg-dev file mmdebstrap
  debhelper scdoc lintian appstream desktop-file-utils
  libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev libglib2.0-dev
)

apt_updated=0
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  export DEBIAN_FRONTEND=noninteractive
  if ((!apt_updated)); then
    apt-get update -qq
    apt_updated=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${APT_PACKAGES[@]}"
# Packages whose names differ between releases, picked by what is installed:
# clang's runtime (libFuzzer, the sanitizers) carries clang's major version
# (14 on Debian 12, 19 on Debian 13), and Debian's own nodejs comes without
# npm, which NodeSource's nodejs includes.
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
command -v npm > /dev/null || install_missing npm
# labwc is packaged from Debian 13 on; its test says why it skips where it is not.
if apt-cache show labwc > /dev/null 2>&1; then install_missing labwc; fi

# npm ci starts from an empty node_modules, so run it only when the lock file
# differs from the one last installed.
if ! cmp -s package-lock.json node_modules/.murro-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.murro-installed-lock
fi
