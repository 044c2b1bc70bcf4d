#!/usr/bin/env bash
# Installs the build into a temporary prefix, makes the installed tree read-only and
# runs the installed program for two people at once (two accounts when run as root,
# else two homes of this account), each with a simulated iPad on a display of its
# own: a photo picked with the mouse arrives in each one's backup folder, the working
# files land in each one's own state folder, and nothing under the prefix changes.
# Usage: installed_program_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
tmp=$(mktemp -d /tmp/pxinstall-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  chmod -R u+w "$tmp" 2>/dev/null || true
  if [ -n "${PXTEST_KEEP:-}" ]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
chmod 755 "$tmp"

root="$tmp/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log"
prefix="$root/usr"
for f in bin/pixferry bin/pixferry-export share/man/man1/pixferry-export.1 lib/pixferry/pixferry lib/pixferry/dlla/velmorapx lib/pixferry/dllb/velmorapx \
         share/applications/example.velmora_pixferry.Pixferry.desktop \
         share/metainfo/example.velmora_pixferry.Pixferry.metainfo.xml share/man/man1/pixferry.1 \
         share/icons/hicolor/48x48/apps/pixferry.png share/icons/hicolor/256x256/apps/pixferry.png; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ "$(readlink "$prefix/bin/pixferry")" = ../lib/pixferry/pixferry ] || fail "bin/pixferry does not lead to the program folder"
extra=$(find "$prefix" -type f -name '*test*' -o -type f -name sampleipad -o -type f -name pxdevicesim -o -type f -name gridbench)
[ -z "$extra" ] || fail "tools or tests installed: $extra"
desktop-file-validate "$prefix/share/applications/example.velmora_pixferry.Pixferry.desktop"
appstreamcli validate --no-net --no-color "$prefix/share/metainfo/example.velmora_pixferry.Pixferry.metainfo.xml" >/dev/null

snapshot() { (cd "$root" && find . -printf '%p %y %s %T@ %m\n' | sort); }
chmod -R a-w "$root"
before=$(snapshot)

# One simulated iPad, read by both.
devices="$tmp/devices"
"$bin/sampleipad" --out "$devices/ipad" >/dev/null
chmod -R a+rX "$devices"

# Each person: an account (or this one), a home, a runtime folder, a display.
# Replaces the (background) shell it runs in, so that its pid is the program's.
as_user() { if [ "$(id -u)" -eq 0 ]; then exec setpriv --reuid="$1" --regid="$1" --clear-groups -- "${@:2}"; else exec "${@:2}"; fi; }
start_person() {  # name uid display
  local name=$1 uid=$2 display=$3 home="$tmp/$1/home"
  mkdir -p "$home/.config/velmora" "$tmp/$name/run" "$tmp/$name/backup"
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Velmora Pixferry]\n"LA"="en"\n"SP"="%s/"\n"RS"=dword:00000001\n"FF"=dword:00000002\n' \
    "$tmp/$name/backup" >"$home/.config/velmora/registry.reg"
  chmod 700 "$tmp/$name/run"
  if [ "$(id -u)" -eq 0 ]; then chown -R "$uid:$uid" "$tmp/$name"; fi
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp -ac >"$tmp/$name.xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  as_user "$uid" env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$tmp/$name/run" DISPLAY=":$display" \
    PIXFERRY_SIMULATED_DEVICES="$devices" PIXFERRY_SITE_ADDRESS=http://127.0.0.1:9/ \
    ASAN_OPTIONS=detect_leaks=0 "$prefix/bin/pixferry" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
  eval "${name}_pid=$!"
}
free_display() { local d=$1; while [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ]; do d=$((d + 1)); done; echo "$d"; }
d1=$(free_display 91); start_person anna 65534 "$d1"
d2=$(free_display $((d1 + 1))); start_person ben 65533 "$d2"

# Picks the first photo of the first album and presses Copy, once the thumbnails are there.
copy_first_photo() {  # name display
  local name=$1 state="$tmp/$1/home/.local/state/velmora" window=""
  for _ in $(seq 300); do [ -n "$(ls -A "$state/dllb/camera" 2>/dev/null)" ] && break; sleep 0.1; done
  [ -e "$state/dllb/adbp.ant" ] || fail "$name: no photo database in the working folder"
  sleep 2  # the album is shown about a second after the data arrived
  for _ in $(seq 100); do
    window=$(DISPLAY=":$2" xdotool search --onlyvisible --class pixferry 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "$name: no window"
  DISPLAY=":$2" xdotool mousemove --window "$window" 48 96 click 1
  sleep 0.5
  DISPLAY=":$2" xdotool mousemove --window "$window" 634 435 click 1
}
copy_first_photo anna "$d1"
copy_first_photo ben "$d2"

for name in anna ben; do
  backup="$tmp/$name/backup"
  for _ in $(seq 200); do [ -n "$(find "$backup" -name '*.JPG' 2>/dev/null)" ] && break; sleep 0.1; done
  photo=$(find "$backup" -name '*.JPG' | head -1)
  [ -n "$photo" ] || { cat "$tmp/$name.log" >&2; fail "$name: no photo arrived"; }
  [ -z "$(find "$backup" -name '.*.part')" ] || fail "$name: a temporary file is left"
  same=""
  while IFS= read -r f; do cmp -s "$f" "$photo" && same=$f && break; done < <(find "$devices/ipad/files" -type f -size "$(stat -c %s "$photo")c")
  [ -n "$same" ] || fail "$name: $photo is no device file"
  state="$tmp/$name/home/.local/state/velmora"
  [ "$(stat -c %a "$state")" = 700 ] || fail "$name: the working folder is open to others"
  for f in dllb/adbp.ant dllb/adap.ant dllb/camera; do [ -e "$state/$f" ] || fail "$name: no $f in the working folder"; done
  [ -n "$(ls -A "$tmp/$name/run/velmora")" ] || fail "$name: no window endpoints in its own runtime folder"
  echo "$name: $(basename "$photo") arrived, equal to ${same#"$devices/ipad/files"}"
done
# Each one's files belong to that one alone.
if [ "$(id -u)" -eq 0 ]; then
  [ -z "$(find "$tmp/anna" ! -uid 65534)" ] || fail "anna has files of another account"
  [ -z "$(find "$tmp/ben" ! -uid 65533)" ] || fail "ben has files of another account"
fi

kill -TERM "$anna_pid" "$ben_pid"
wait "$anna_pid" "$ben_pid" 2>/dev/null || true
for _ in $(seq 50); do pgrep -f "$prefix/" >/dev/null || break; sleep 0.1; done
! pgrep -af "$prefix/" >&2 || fail "a program or connector outlived its window"
[ "$before" = "$(snapshot)" ] || { diff <(echo "$before") <(snapshot) >&2; fail "something was written under the prefix"; }
echo "installed program: photos copied for two people, nothing written under the prefix"
