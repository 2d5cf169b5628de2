#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the 128-pixel PNG icon from the SVG one (needs librsvg2-bin, installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v rsvg-convert >/dev/null; then
    sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q librsvg2-bin >/dev/null
fi
rsvg-convert -w 128 -h 128 packaging/org.kambulot.Kambulot.svg -o packaging/org.kambulot.Kambulot.png
echo packaging/org.kambulot.Kambulot.png
