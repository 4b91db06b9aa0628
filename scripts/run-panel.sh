#!/usr/bin/env bash
# Builds the panel and starts it on an install folder that holds the stand-in service
# (build/demo-install), so that Start, Stop and the other controls act on a real process.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
install=$(scripts/prepare-install.sh build build/demo-install)
if [ -x build/tessivane-panel ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  # The panel finds the service beside its own executable, and the service's data folder
  # through XDG_DATA_HOME, exactly as an installed panel does.
  cp build/tessivane-panel "$install/tessivane-panel"
  XDG_DATA_HOME="$install/data" exec "$install/tessivane-panel"
fi
echo "No desktop session: starting the headless test shell instead (open the address below in a browser)."
exec build/tessivane-test-shell --http-bridge --install-dir "$install" --data-dir "$install/data"
