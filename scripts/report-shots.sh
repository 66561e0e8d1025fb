#!/usr/bin/env bash
# Screenshots of the quality report of a simulated two-exposure flight whose NIR panel tiles fall
# back, with its maps, at a desktop's width and at a phone's: docs/quality-report-1400.png and
# docs/quality-report-390.png, each the whole page; and its map section alone at a desktop's width,
# docs/quality-report-map.png. Needs a built radcal (RADCAL_BUILD_DIR,
# default build) and chromium (scripts/setup.sh installs it). KEEP_REPORT=folder keeps the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${RADCAL_BUILD_DIR:-build}
radcal="$build/radcal"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$radcal" simulate --out "$work/flight" --captures 2 --lines 1 --panel-groups 1 \
  --poor-nir-panel-texture >/dev/null
mapfile -t panel < <(find "$work/flight/panel" -maxdepth 1 -type f | sort)
"$radcal" run --output "$work/out" --input "$work/flight/input" \
  --flat-field "$work/flight/flatfield.bin" --mode all --reflectance --irradiance --sif --maps \
  --panel "${panel[@]}" --panel-regions "$work/flight/panel-regions.json" >/dev/null
if [ -n "${KEEP_REPORT:-}" ]; then
  rm -rf "$KEEP_REPORT"
  cp -r "$work/out" "$KEEP_REPORT"
fi

chromium_at() {
  chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
    --virtual-time-budget=10000 --user-data-dir="$work/profile" "$@" 2>/dev/null
}

# Headless Chromium keeps its window at least 500 px wide: the page is laid out in a frame of the
# width asked for, at the top left of the window, and the screenshot is cut to that frame. A copy
# of the page tells the frame its height.
cp "$work/out/质量报告.html" "$work/page.html"
sed 's|</body>|<script>window.addEventListener("load", function () { parent.postMessage(document.documentElement.scrollHeight, "*"); });</script></body>|' \
  "$work/out/质量报告.html" >"$work/probe.html"
frame() { # source width height
  printf '<!DOCTYPE html><html><body style="margin:0"><iframe src="%s" style="border:0; width:%spx; height:%spx; display:block"></iframe><script>window.addEventListener("message", function (e) { document.body.setAttribute("data-height", e.data); });</script></body></html>\n' \
    "$1" "$2" "$3"
}

# The map section alone: the page's head and the lines from its heading to the next section's.
sed -n '1,/<body>/p; /^<h2>飞行地图<\/h2>$/,/^<h2>/{/^<h2>飞行地图/p; /^<h2>/!p}' \
  "$work/out/质量报告.html" >"$work/map.html"
grep -q '<h2>飞行地图</h2>' "$work/map.html" || { echo "the report has no map section" >&2; exit 1; }
echo '</body></html>' >>"$work/map.html"
sed 's|</body>|<script>window.addEventListener("load", function () { parent.postMessage(document.documentElement.scrollHeight, "*"); });</script></body>|' \
  "$work/map.html" >"$work/map-probe.html"

mkdir -p docs
shoot() { # page probe width picture
  frame "$2" "$3" 900 >"$work/measure.html"
  height=$(chromium_at --window-size=1400,900 --dump-dom "file://$work/measure.html" |
    sed -n 's/.*data-height="\([0-9]*\)".*/\1/p' | head -n 1)
  [ -n "$height" ] || { echo "no page height at width $3" >&2; exit 1; }
  frame "$1" "$3" "$height" >"$work/shot.html"
  chromium_at --window-size="$3,$height" --screenshot="$PWD/docs/$4" "file://$work/shot.html" \
    >/dev/null
  echo "docs/$4: $3 x $height"
}
for width in 1400 390; do
  shoot page.html probe.html "$width" "quality-report-$width.png"
done
shoot map.html map-probe.html 1400 quality-report-map.png
