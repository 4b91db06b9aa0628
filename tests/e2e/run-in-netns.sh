#!/bin/sh
# Runs the browser suite inside a private network namespace with one made-up LAN address
# (192.168.77.10/24 on a veth pair), so that the pairing page binds there and no test ever
# reaches the machine's own LAN. Where the namespace cannot be made, the suite runs outside it
# and the pairing scenarios skip themselves, saying why.
#   run-in-netns.sh NODE RUN_MJS BUILD_DIR [FILTER...]
node=$1; shift
if [ "$TESSIVANE_E2E_NETNS" != "1" ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -n true 2>/dev/null; then
  exec unshare -n sh -c '
    ip link set lo up &&
    ip link add tsv0 type veth peer name tsv1 &&
    ip addr add 192.168.77.10/24 dev tsv0 &&
    ip link set tsv0 up && ip link set tsv1 up || exit 97
    TESSIVANE_E2E_NETNS=1 exec "$0" "$@"' "$node" "$@"
fi
echo "run-in-netns: no private network namespace here; pairing scenarios will be skipped" >&2
exec "$node" "$@"
