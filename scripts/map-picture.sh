#!/usr/bin/env bash
# The README's map picture, docs/map.png: the demo flight's NDVI mosaic under its footprints and
# track, rendered by QGIS (headless) with the check the maps_in_qgis test runs, so the picture is
# of maps a GIS client has just loaded and found valid. Needs a built radcal (RADCAL_BUILD_DIR,
# default build) and python3-qgis (scripts/setup.sh installs it). KEEP_DEMO=folder keeps the flight.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${RADCAL_BUILD_DIR:-build}
work=$(mktemp -d)
partial=
trap 'rm -rf "$work"; [ -z "$partial" ] || rm -f "$partial"' EXIT

"$build/radcal" demo --out "$work/demo" >/dev/null
QT_QPA_PLATFORM=offscreen /usr/bin/python3 tests/maps/qgis_check.py "$work/demo/output" \
  "$work/map.png"
if [ -n "${KEEP_DEMO:-}" ]; then
  rm -rf "$KEEP_DEMO"
  cp -r "$work/demo" "$KEEP_DEMO"
fi
# Whole under its name or not replaced: copied beside it first, then renamed over it.
partial=$(mktemp docs/.map.partial-XXXXXX.png)
cp "$work/map.png" "$partial"
chmod 644 "$partial"
mv -f "$partial" docs/map.png
echo "docs/map.png: the demo flight's maps as QGIS renders them"
