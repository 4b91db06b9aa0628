#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb, 1280x800, 24 bits) inside a D-Bus
# session bus of its own, as the GTK shell's tests need it.
set -euo pipefail
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$@"
