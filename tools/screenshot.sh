#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes a screenshot of the panel in a headless X server, every port on the loopback plug.
#   tools/screenshot.sh [output.png] [--open]   (--open presses "Otevřít COM" and checks "DTR" first;
#                                                docs/screenshot.png is made with it)
# Needs: xvfb, imagemagick, xdotool (installed when missing) and a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
press=${2:-}
for p in xvfb imagemagick xdotool xauth; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=" $p"
done
if [ -n "${missing:-}" ]; then
    sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
[ -x build/window/kambulot ] || ./dev build
mkdir -p "$(dirname "$out")"
for n in 1 2 3 4 5 6 7; do export "RS232_COM$n=loopback"; done
xvfb-run -a -s "-screen 0 800x500x24" bash -c '
    build/window/kambulot & pid=$!
    for _ in $(seq 50); do xdotool search --name "^KAMBULOT$" >/dev/null 2>&1 && break; sleep 0.1; done
    win=$(xdotool search --name "^KAMBULOT$" | head -1)
    if [ "$2" = --open ]; then
        xdotool mousemove --window "$win" 56 188 click 1   # Otevřít COM
        xdotool mousemove --window "$win" 140 86 click 1   # DTR
        sleep 1.3                                          # one tick
    fi
    sleep 0.5
    import -window "$win" "$1"
    kill -TERM $pid; wait $pid || true
' _ "$out" "$press"
echo "$out"
