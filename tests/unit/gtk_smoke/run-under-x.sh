#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb, 1280x800 unless TESSIVANE_X_SCREEN gives
# another WIDTHxHEIGHT, 24 bits) inside a D-Bus session bus of its own, as the GTK shell's tests
# need it. Xvfb picks a free display number itself (-displayfd), so tests started side by side
# never race for one.
#
# What WebKitGTK 4.1 needs here, as root, without a GPU (checked on the CI machine):
# - a display: nothing more. The 4.1 API runs the web process without its bubblewrap sandbox
#   unless the application turns it on (the shell does not), so neither
#   WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS nor WEBKIT_FORCE_SANDBOX is needed; Mesa's software
#   rendering draws the page without LIBGL_ALWAYS_SOFTWARE or WEBKIT_DISABLE_COMPOSITING_MODE.
# - a session bus only for the tray: AppIndicator's item and its menu live on it, and the smoke
#   test drives them there. Without one the page still works and the tray stays unseen.
# - folders of its own for what the desktop's libraries and browsers keep (XDG_RUNTIME_DIR, where
#   the tray writes its icon folder, and the config, cache and data folders, where WebKit,
#   Chromium's crash reports, Mesa and the accessibility bus write), from tests/with-own-folders.sh:
#   set before the session bus starts, so that what it starts writes there too.
# - no accessibility bridge (NO_AT_BRIDGE): no test reads the accessibility tree, and GTK's
#   bridge makes blocking calls to the accessibility bus on the GTK thread, which on a loaded
#   machine have held the window for the whole of a test's wait (25 s each).
# The "Failed to set fd limit" lines of dbus-daemon as root are harmless.
set -euo pipefail

if [ -z "${TESSIVANE_UNDER_X:-}" ]; then
  exec env TESSIVANE_UNDER_X=1 NO_AT_BRIDGE=1 "$(dirname "$0")/../../with-own-folders.sh" \
    dbus-run-session -- "$0" "$@"
fi

number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${TESSIVANE_X_SCREEN:-1280x800}x24" -nolisten tcp -noreset 3>"$number_file" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$number_file"' EXIT
for ((i = 0; i < 100; i++)); do
  [ -s "$number_file" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$number_file" ] || { echo "Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -1 "$number_file")"
"$@"
