#!/usr/bin/env bash
# Installs everything Murro needs to build, run and test on a fresh Debian 12
# machine. Safe to run again: apt-get and npm ci are both idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libsimdjson-dev libbrotli-dev libgtest-dev
  python3 nodejs
  xvfb openbox xdotool x11-utils x11-xserver-utils imagemagick
  libgtk-layer-shell-dev sway grim weston xwayland i3-wm
  mutter gnome-shell kwin-wayland x11-apps
  libxss-dev libxrandr-dev
  dbus at-spi2-core python3-pyatspi
  chromium oneko
  clang clang-format libclang-rt-14-dev
  python3-flake8
  dpkg-dev file
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci starts from an empty node_modules, so run it only when the lock file
# differs from the one last installed.
if ! cmp -s package-lock.json node_modules/.murro-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.murro-installed-lock
fi
