#!/usr/bin/env bash
# Regenerates the bundle icons under config/icons/ from the icon drawing (config/icon_art.h).
# Run after changing the drawing, then commit the icons. Usage: tools/make-icons.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target make-icons
"$build/tools/make-icons" "$root/config/icons"
