#!/usr/bin/env bash
# Screenshots of the panel review window as `radcal pick` opens it on simulated panel images:
# the panel found and proposed on every tile (docs/review-proposed-found.png), one tile's proposal
# replaced by a drag (docs/review-proposed-replaced.png), and a group without a panel once its keys
# were refused (docs/review-proposed-no-panel.png). The Xvfb tests of those scenarios
# (tests/cli/review_proposals_test.cpp) take them, so each picture shows what its test checks.
# Needs a tree built with its tests (RADCAL_BUILD_DIR, default build), Xvfb and xdotool; the
# screen dumps are turned into PNG by scripts/xwd-to-png.py, with the standard library alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${RADCAL_BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/screen" "$work/shots" docs

if ! RADCAL_XVFB_FBDIR="$work/screen" RADCAL_SHOTS_DIR="$work/shots" \
  "$build/tests/cli/cli_tests" --gtest_filter='ReviewProposals.*' >"$work/tests.out" 2>&1; then
  cat "$work/tests.out" >&2
  exit 1
fi
for dump in "$work"/shots/*.xwd; do
  name=$(basename "$dump" .xwd)
  # X, Y, WIDTH and HEIGHT of the review window on the screen.
  # shellcheck disable=SC1090
  . "$work/shots/$name.geometry"
  python3 scripts/xwd-to-png.py "$dump" "docs/$name.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
  echo "docs/$name.png: $WIDTH x $HEIGHT"
done
