#!/usr/bin/env bash
# Smoke test of the real window: start the program beside a system tray (X_TRAY, icons docked
# over XEmbed), wait for the window `main`, check from a screenshot that the page rendered and
# that the start wrote no GTK criticals or warnings, close the window (it must hide, the process
# stays in the tray), bring it back with a left click on the docked icon and with the tray item's
# activation over the session bus, open the icon's menu with a right click, then end the program
# through its tray menu's Exit item and expect exit code 0. Runs on the display and session bus
# of run-under-x.sh.
#
#   smoke.sh ARTIFACTS_DIR X_CLOSE X_TRAY [--toggle-text TEXT] [--install PROGRAM] COMMAND [ARG...]
#
# --toggle-text: choosing the tray's start_stop item must change its text to TEXT (the harness
# changes it from a worker thread).
# "@TMPDIR@" in an ARG becomes a fresh private folder. --install copies PROGRAM into
# @TMPDIR@/install/ (with a .env that marks the first-run setup as done), and "@INSTALLED@" in
# the command names that copy: a program whose install folder is its executable's folder then
# runs on a private install folder.
set -euo pipefail

artifacts=$1 x_close=$2 x_tray=$3
shift 3
mkdir -p "$artifacts"
work=$(mktemp -d)
toggle_text=
if [ "${1:-}" = --toggle-text ]; then
  toggle_text=$2
  shift 2
fi
installed=
if [ "${1:-}" = --install ]; then
  mkdir -p "$work/install" "$work/data" "$work/config"
  installed="$work/install/$(basename "$2")"
  cp "$2" "$installed"
  printf 'SETUP_COMPLETE=1\n' >"$work/install/.env"
  shift 2
fi
args=()
for a in "$@"; do
  a="${a//@TMPDIR@/$work}"
  args+=("${a//@INSTALLED@/$installed}")
done

shot_name=gtk-main-window-$(basename "${installed:-${args[0]}}").png
pid= tray=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- program output" >&2
  cat "$work/out" "$work/err" >&2 || true
  exit 1
}

# Polls `$@` every 0.2 s for up to $wait_secs seconds.
wait_secs=20
eventually() {
  local tries=$((wait_secs * 5))
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# Top-level windows only: the docked tray icon carries the same title.
main_window() { xdotool search --maxdepth 1 --onlyvisible --pid "$pid" --name '^Tessivane$' | head -1; }
window_visible() { [ -n "$(main_window)" ]; }
window_hidden() { ! window_visible; }
alive() { kill -0 "$pid" 2>/dev/null; }

# Gold of the header's Start button and the header's near-black, counted in the window's
# header strip: a blank, white or unstyled page has neither.
colour_pixels() {  # FILE GEOMETRY COLOUR: how many pixels of GEOMETRY are near COLOUR
  convert "$1" -crop "$2" +repage -fuzz 8% -fill magenta +opaque "$3" -fill white -opaque "$3" \
    -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:
}
# The window as the screen shows it: the root window cut to the window's geometry (the web
# view's content is not part of what the window itself hands out).
capture_window() {  # WINDOW FILE
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
  import -window root -crop "${width}x${height}+${x}+${y}" +repage "$2" 2>/dev/null
}
page_rendered() {
  local window shot="$work/shot.png"
  window=$(main_window)
  [ -n "$window" ] || return 1
  capture_window "$window" "$shot" || return 1
  local gold dark
  gold=$(colour_pixels "$shot" 900x55+0+0 "rgb(212,175,80)")
  dark=$(colour_pixels "$shot" 900x55+0+0 "rgb(18,18,30)")
  [ "$gold" -gt 300 ] && [ "$dark" -gt 20000 ] && cp "$shot" "$artifacts/$shot_name"
}

bus_name_of() {  # the session-bus connection of process $1
  local names n
  names=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'")
  for n in $names; do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$n" 2>/dev/null | grep -q "(uint32 $1,)"; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

"$x_tray" >"$work/tray" &
tray=$!
tray_ready() { grep -q '^ready$' "$work/tray"; }
eventually tray_ready || fail "the system tray did not start"

"${args[@]}" >"$work/out" 2>"$work/err" &
pid=$!

eventually window_visible || fail "the window 'main' did not appear"
eventually page_rendered || { cp "$work/shot.png" "$artifacts/failed-$shot_name" 2>/dev/null; fail "the page did not render"; }
echo "page rendered: $artifacts/$shot_name"

docked() { grep -q '^docked ' "$work/tray"; }
eventually docked || fail "the tray icon never docked in the system tray"
icon=$(grep '^docked ' "$work/tray" | tail -1 | cut -d' ' -f2)
# GTK's complaints about its own state; the window and the docked icon have settled by now.
gtk_complaints() { grep -E '(Gdk|Gtk|GLib-GObject)-(CRITICAL|WARNING)' "$work/err"; }
sleep 2
! gtk_complaints || fail "the start wrote GTK criticals or warnings: $(gtk_complaints)"
echo "the icon docked in the system tray; the start wrote no GTK criticals or warnings"

click_icon() {  # BUTTON: a click in the middle of the docked icon
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$icon" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
  xdotool mousemove $((x + width / 2)) $((y + height / 2)) click "$1"
}

close_main() {
  "$x_close" "$(main_window)"
  eventually window_hidden || fail "closing did not hide the window"
}
close_main
sleep 1
alive || fail "the program ended when its window was closed"
echo "close request hid the window; the program stays in the tray"

click_icon 1
eventually window_visible || fail "a left click on the docked icon did not show the window"
echo "a left click on the docked icon showed the window"
close_main

bus=$(bus_name_of "$pid") || fail "the program has no session-bus connection"
item=/org/ayatana/NotificationItem/tessivane
gdbus call --session --dest "$bus" --object-path "$item" \
  --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null 2>&1 || true
eventually window_visible || fail "the tray icon's activation did not show the window"
echo "tray activation showed the window"

# The menu pops up in a window of its own beside the window `main`.
windows_shown() { xdotool search --maxdepth 1 --onlyvisible --pid "$pid" | wc -l; }
menu_shown() { [ "$(windows_shown)" -ge 2 ]; }
menu_closed() { [ "$(windows_shown)" -eq 1 ]; }
click_icon 3
eventually menu_shown || fail "a right click on the docked icon showed no menu"
xdotool key Escape
eventually menu_closed || fail "Escape did not close the icon's menu"
echo "a right click on the docked icon opened its menu"

item_property() {
  gdbus call --session --dest "$bus" --object-path "$item" --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem "$1"
}
grep -q "<'Tessivane'>" <<<"$(item_property Title)" || fail "tray tooltip: $(item_property Title)"
icon_name=$(item_property IconName | grep -o "<'[^']*'>" | tr -d "<>'")
icon_dir=$(item_property IconThemePath | grep -o "<'[^']*'>" | tr -d "<>'")
[ "$(identify -format '%wx%h' "$icon_dir/$icon_name.png" 2>/dev/null)" = 32x32 ] ||
  fail "tray icon '$icon_dir/$icon_name.png' is not the 32x32 window icon"
echo "tray item: tooltip Tessivane, icon $icon_dir/$icon_name.png"

menu_layout() {
  gdbus call --session --dest "$bus" --object-path "$item/Menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'
}
item_id() {  # LABEL: the menu item's id in the layout
  grep -o "([0-9]*, {[^}]*'label': <'$1'>" <<<"$layout" | grep -o '^([0-9]*' | tr -d '('
}
choose() {  # ID
  gdbus call --session --dest "$bus" --object-path "$item/Menu" \
    --method com.canonical.dbusmenu.Event "$1" clicked '<int32 0>' 0 >/dev/null
}
layout=$(menu_layout) || fail "the tray menu is not exported"
for label in "Start Tessivane" "Open Config Panel" "Check for Updates" "Exit"; do
  grep -q "'label': <'$label'>" <<<"$layout" || fail "tray menu lacks \"$label\": $layout"
done
if [ -n "$toggle_text" ]; then
  choose "$(item_id 'Start Tessivane')"
  toggled() { layout=$(menu_layout) && [ -n "$(item_id "$toggle_text")" ]; }
  eventually toggled || fail "the start_stop item's text did not become \"$toggle_text\""
  echo "menu item text changed from another thread: $toggle_text"
fi

exit_id=$(item_id Exit)
[ -n "$exit_id" ] || fail "no Exit item in $layout"
choose "$exit_id"
wait_secs=15
eventually bash -c "! kill -0 $pid" || fail "the tray's Exit did not end the program"
code=0
wait "$pid" || code=$?
pid=
[ "$code" -eq 0 ] || fail "exit code $code after Exit"
echo "tray Exit ended the program with code 0"
! gtk_complaints || fail "the run wrote GTK criticals or warnings: $(gtk_complaints)"
echo "1 passed, 0 failed"
