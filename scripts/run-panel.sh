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

# A display the window can open: a Wayland socket that is there, or an X display that answers
# (GTK tries Wayland first, then X). Without xdpyinfo the panel itself names a display it cannot
# open.
wayland_socket() {
  case $WAYLAND_DISPLAY in
    /*) echo "$WAYLAND_DISPLAY" ;;
    *) echo "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY" ;;
  esac
}
display_opens() {
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "$(wayland_socket)" ]; then return 0; fi
  [ -n "${DISPLAY:-}" ] || return 1
  command -v xdpyinfo >/dev/null || return 0
  timeout 10 xdpyinfo >/dev/null 2>&1
}

why= hint=
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  why="No desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)"
elif ! display_opens; then
  names=${WAYLAND_DISPLAY:-}
  [ -z "${DISPLAY:-}" ] || names=${names:+$names or }$DISPLAY
  why="The display $names cannot be opened"
  hint="For the window, run this again with DISPLAY naming a display that is running."
elif [ ! -x "$build/tessivane-panel" ]; then
  why="No panel in $build (the build has no GTK shell)"
fi
if [ -z "$why" ]; then
  # The panel finds the service beside its own executable, and the service's data folder
  # through XDG_DATA_HOME, exactly as an installed panel does.
  install=$(scripts/prepare-install.sh "$build" "$build/demo-install" 18321 "$build/tessivane-panel")
  XDG_DATA_HOME="$install/data" exec "$install/tessivane-panel"
fi
install=$(scripts/prepare-install.sh "$build" "$build/demo-install")
echo "$why: starting the headless test shell instead."
[ -z "$hint" ] || echo "$hint"
echo "In a browser on this machine, open the page's address below (the line with ?token=), or start"
echo "a browser on the file named by the line that begins \"or open this file:\"."
exec "$build/tessivane-test-shell" --http-bridge --install-dir "$install" --data-dir "$install/data"
