#!/usr/bin/env bash
# Builds probe.cpp with mingw-w64 (x86-64) and runs it under 64-bit Wine on a virtual screen without a window manager
# (Xvfb), twice in a fresh Wine prefix: as Wine starts, and with Wine's X11 driver told to leave windows unmanaged
# (HKCU\Software\Wine\X11 Driver, Managed=N, as the test slots' prefixes are). Prints the probe's timings.
# Usage: bench/wine_window_stop/run.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
ensure_packages g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 xvfb xauth
work="$(mktemp -d /tmp/murmurel-wine-window-stop.XXXXXX)"
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
x86_64-w64-mingw32-g++-posix -O2 -static -o "$work/probe.exe" "$ROOT/bench/wine_window_stop/probe.cpp" -lshell32
number=90
while [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$number" WINEPREFIX="$work/prefix" WINEDEBUG=-all
# The 64-bit loader directly: the wine wrapper starts the 32-bit one first, which some machines cannot run.
wine64=/usr/lib/wine/wine64
"$wine64" wineboot -i >/dev/null 2>&1
wineserver -w
echo "== Wine as it starts (windows managed, no window manager)"
"$wine64" "$work/probe.exe"
"$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w
echo "== Managed=N"
"$wine64" "$work/probe.exe"
