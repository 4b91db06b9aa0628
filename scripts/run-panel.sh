#!/usr/bin/env bash
# Builds the panel and starts it on an install folder that holds the stand-in service
# (build/demo-install), so that Start, Stop and the other controls act on a real process.
# Another run while a panel runs starts a second panel on the same install folder.
#   TESSIVANE_BUILD_DIR  the build folder (default: build)
#   TESSIVANE_SKIP_BUILD=1  start what the build folder holds, without installing or building
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${TESSIVANE_BUILD_DIR:-build}
if [ "${TESSIVANE_SKIP_BUILD:-}" != 1 ]; then
  scripts/install-deps.sh
  cmake -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Only what the run needs: the tests and benchmarks would double a first run's time.
  cmake --build "$build" -j"$(nproc)" --target tessivane-panel tessivane-test-shell tessivane_fake_service
fi
if [ -x "$build/tessivane-panel" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  # The panel finds the service beside its own executable, and the service's data folder
  # through XDG_DATA_HOME, exactly as an installed panel does.
  install=$(scripts/prepare-install.sh "$build" "$build/demo-install" 18321 "$build/tessivane-panel")
  XDG_DATA_HOME="$install/data" exec "$install/tessivane-panel"
fi
install=$(scripts/prepare-install.sh "$build" "$build/demo-install")
echo "No desktop session: starting the headless test shell instead (open the address below in a browser)."
exec "$build/tessivane-test-shell" --http-bridge --install-dir "$install" --data-dir "$install/data"
