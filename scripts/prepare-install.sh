#!/usr/bin/env bash
# Prepares an install folder that holds the stand-in background service beside the panel, so
# that the panel's controls act on a real process:  prepare-install.sh BUILD_DIR INSTALL_DIR [PORT]
set -euo pipefail
build=$(cd "$1" && pwd)
install=$2
port=${3:-18321}
mkdir -p "$install/logs" "$install/data/Tessivane/logs" "$install/data/Tessivane/diagnostics"
install=$(cd "$install" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cp "$build/tests/fakes/tessivane-service" "$install/tessivane-service"
sed 's/@IMAGE@/tessivane-service/g' "$root/tests/fakes/service/tessivane-service-hidden.sh.in" \
  > "$install/tessivane-service-hidden.sh"
chmod +x "$install/tessivane-service" "$install/tessivane-service-hidden.sh"
cat > "$install/fake-service.conf" <<CONF
host=127.0.0.1
port=$port
data_dir=$install/data
CONF
echo "$install"
