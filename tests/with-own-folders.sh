#!/usr/bin/env bash
# Runs a command with desktop folders of its own: XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME
# and XDG_RUNTIME_DIR (private, as a session's is) in one new folder that goes when the command
# ends. What the programs under test, the browsers and the desktop's libraries keep for the user
# (caches, crash reports, WebKit's and Mesa's files, the tray's icon folder, a killed shell's page
# file) then stays out of the user's home and runtime folder. TESSIVANE_OWN_FOLDERS names the
# folder, for a command that must know its folders are the run's own.
set -euo pipefail

home=$(mktemp -d "${TMPDIR:-/tmp}/tessivane-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/runtime"
export TESSIVANE_OWN_FOLDERS="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
code=0
"$@" || code=$?
exit "$code"
