#!/usr/bin/env bash
# Builds the Debian package and proves it as a user would meet it: lintian finds
# no error, the AppStream metadata and the desktop entry validate, `apt-get install`
# takes it, the installed program started under Xvfb with a project file as its
# argument shows that file in its window caption, and `apt-get remove --purge`
# leaves nothing of it behind.
# Installs and removes the package on this machine: run as root (CI) or with sudo.
# ZR7V_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh lintian appstream desktop-file-utils xdotool

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
package=zr7v-configurator
program=/usr/bin/zr7v-configurator
title="Конфигуратор ZR7V"
fail() { echo "package-test: $*" >&2; exit 1; }

# ---- build and check the package ------------------------------------------------
build=${ZR7V_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}"
cmake --build "$build" -j"$(nproc)"
build=$(cd "$build" && pwd)
rm -f "$build"/${package}_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/${package}_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}
dpkg-deb --field "$deb" Package Version Depends Recommends

lintian --fail-on error "$deb"
appstreamcli validate --no-net packaging/*.metainfo.xml
desktop-file-validate packaging/*.desktop

# ---- install ---------------------------------------------------------------------
$sudo apt-get remove --purge -y -qq "$package" >/dev/null 2>&1 || true
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb"
for f in "$program" /usr/share/applications/$package.desktop /usr/lib/udev/rules.d/60-zr7v.rules \
         /usr/share/icons/hicolor/48x48/apps/$package.png /usr/share/icons/hicolor/scalable/apps/$package.svg; do
  [ -e "$f" ] || fail "$f was not installed"
done
# The desktop's triggers have taken in the file type and its association.
[ -e /usr/share/mime/application/x-zr7v-configuration.xml ] || fail "the .zr7v file type is not registered"
grep -q "^application/x-zr7v-configuration=.*$package.desktop" /usr/share/applications/mimeinfo.cache \
  || fail ".zr7v files are not associated with the desktop entry"

# ---- start the installed program with a project file -------------------------------
work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A name with a space and Cyrillic letters, as users name their files.
project="$work/Проект стенда.zr7v"
cp "$build/samples/sample-project.zr7v" "$project"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$program" "$project" >"$work/program.log" 2>&1 &
app_pid=$!
expected="$title - $project"
caption=""
for _ in $(seq 150); do
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early: $(cat "$work/program.log")"
  for window in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    caption=$(xdotool getwindowname "$window" 2>/dev/null || true)
    [ "$caption" = "$expected" ] && break 2
  done
  sleep 0.2
done
[ "$caption" = "$expected" ] || fail "window caption \"$caption\", expected \"$expected\""
echo "package-test: the installed program shows \"$caption\""
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# ---- remove ----------------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove --purge -y -qq "$package"
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
  fail "$package is still known to dpkg"
fi
left=()
while read -r path; do
  [ -e "$path" ] && left+=("$path")
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$')
for path in /usr/share/doc/$package /usr/share/mime/application/x-zr7v-configuration.xml; do
  [ -e "$path" ] && left+=("$path")
done
grep -q "$package.desktop" /usr/share/applications/mimeinfo.cache 2>/dev/null && left+=("mimeinfo.cache entry")
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
echo "package-test: $(basename "$deb") built, installed, started and removed cleanly"
