#!/usr/bin/env bash
# Prepares an install folder that holds the stand-in background service beside the panel, so
# that the panel's controls act on a real process, and a copy of the panel PANEL when given:
#   prepare-install.sh BUILD_DIR INSTALL_DIR [PORT] [PANEL]
# A panel or a stand-in service may already run from the folder: every file is written beside
# its place and renamed over the old one, so a running copy keeps its own file.
set -euo pipefail
build=$(cd "$1" && pwd)
install=$2
port=${3:-18321}
mkdir -p "$install/logs" "$install/data/Tessivane/logs" "$install/data/Tessivane/diagnostics"
install=$(cd "$install" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

# put_in_place MODE DEST: standard input becomes DEST, with MODE.
put_in_place() {
  local new
  new=$(mktemp "$2.new.XXXXXX")
  if cat > "$new" && chmod "$1" "$new" && mv -f "$new" "$2"; then return 0; fi
  rm -f "$new"
  return 1
}

put_in_place 755 "$install/tessivane-service" < "$build/tests/fakes/tessivane-service"
sed 's/@IMAGE@/tessivane-service/g' "$root/tests/fakes/service/tessivane-service-hidden.sh.in" |
  put_in_place 755 "$install/tessivane-service-hidden.sh"
put_in_place 644 "$install/fake-service.conf" <<CONF
host=127.0.0.1
port=$port
data_dir=$install/data
CONF
if [ -n "${4:-}" ]; then
  put_in_place 755 "$install/tessivane-panel" < "$4"
fi
echo "$install"
