#!/bin/sh
# Prepares an install folder with the stand-in service for a test run outside GoogleTest.
# Usage: prepare-install.sh <stand-in binary> <install folder> <port> [image name] [data folder]
# The panel under test must use the same image name (Settings::service_image) and port.
set -eu
binary=$1 dir=$2 port=$3 image=${4:-tessivane-service} data=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
ln -f "$binary" "$dir/$image" 2>/dev/null || cp "$binary" "$dir/$image"
sed "s/@IMAGE@/$image/g" "$here/tessivane-service-hidden.sh.in" > "$dir/tessivane-service-hidden.sh"
{
  echo "host=127.0.0.1"
  echo "port=$port"
  if [ -n "$data" ]; then echo "data_dir=$data"; fi
} > "$dir/fake-service.conf"
