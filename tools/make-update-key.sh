#!/usr/bin/env bash
# Makes the product's update-signing key pair with minisign and prints the constant for
# config/update_key.h. Run it once; the secret key stays outside the repository.
#
#   tools/make-update-key.sh SECRET_DIR
#
# SECRET_DIR receives update.key (the secret key) and update.pub (the public-key file). The
# secret key is written without a password (-W) so that a release machine can sign unattended;
# keep SECRET_DIR private (mode 0700) and off every shared or versioned folder.
#
# The panel is configured with the Base64 text of the whole public-key file (its comment line,
# which names the key id, and its key line): that is the value of kUpdatePublicKey.
#
# Signing a release (prehashed signature, the default of minisign 0.10 and later; never -l):
#
#   minisign -S -s SECRET_DIR/update.key -m tessivane-VERSION-linux-x86_64 \
#            -t "version:VERSION file:tessivane-VERSION-linux-x86_64"
#
# The trusted comment must hold the field version:VERSION with the exact version that the
# manifest offers; the panel refuses a package whose signed comment names another version. The
# field file:NAME binds the signature to one file: the panel refuses the package unless NAME is
# the last segment of the package's address in the manifest (so publish it under that very name).
# Always give it: without it, any file signed for the same version would pass as the package.
# The manifest's "signature" is the Base64 text of the .minisig file: base64 -w0 FILE.minisig
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 SECRET_DIR" >&2
  exit 2
fi
dir=$1
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
chmod 0700 "$dir"
abs_dir=$(cd "$dir" && pwd)
case "$abs_dir/" in
  "$root"/*) echo "refusing to write the secret key inside the repository: $abs_dir" >&2; exit 1 ;;
esac
if [ -e "$dir/update.key" ]; then
  echo "$dir/update.key exists; remove it first if a new key pair is really wanted" >&2
  exit 1
fi

minisign -G -W -p "$dir/update.pub" -s "$dir/update.key" >/dev/null
chmod 0600 "$dir/update.key"
echo "secret key: $dir/update.key"
echo "public key: $dir/update.pub"
echo "kUpdatePublicKey = \"$(base64 -w0 "$dir/update.pub")\""
