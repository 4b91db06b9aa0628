#!/usr/bin/env bash
# Installs every Debian package the build, the panel and the tests need. Safe to run again:
# apt skips what is already there, and npm ci only runs when the lock file changed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libbrotli-dev brotli libqrcodegencpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth dbus dbus-x11 x11-utils imagemagick
  minisign zbar-tools librsvg2-bin iproute2 util-linux procps curl ca-certificates
  nodejs chromium chromium-driver fonts-dejavu-core fonts-noto-color-emoji webkit2gtk-driver
  xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
for project in ui tests/e2e; do
  dir="$root/$project"
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
