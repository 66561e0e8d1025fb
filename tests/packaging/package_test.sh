#!/usr/bin/env bash
# The Debian package as a crew gets it: built with cpack from the build folder, lintian finds no
# error in it, and unpacked into a scratch root it runs the demo flight with no build tree in
# reach. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/package/radcal_*.deb)

# Errors fail; warnings are shown (lintian's own note on running as root is not).
lintian --fail-on error "$deb" > "$scratch/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$scratch/lintian.log" || true
[ "${status:-0}" -eq 0 ] || { echo "lintian reports an error"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libimage-exiftool-perl qttranslations5-l10n libgdal libopencv-core libqt5widgets5; do
  [[ $depends == *"$needed"* ]] || { echo "Depends lacks $needed: $depends"; exit 1; }
done
[[ $(dpkg-deb -f "$deb" Recommends) == *snakemake* ]] || { echo "snakemake not recommended"; exit 1; }

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/radcal usr/share/radcal/exiftool_config usr/share/radcal/workflow/Snakefile \
  usr/share/applications/radcal.desktop usr/share/icons/hicolor/scalable/apps/radcal.svg \
  usr/share/man/man1/radcal.1.gz usr/share/doc/radcal/copyright; do
  [ -f "$root/$file" ] || { echo "the package lacks /$file"; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/radcal.desktop"
grep -qx 'Name\[zh_CN\]=多光谱辐射定标' "$root/usr/share/applications/radcal.desktop"
grep -qx 'Exec=radcal' "$root/usr/share/applications/radcal.desktop"
# The manual page holds every subcommand's help.
man_text=$(MANWIDTH=100 man -l "$root/usr/share/man/man1/radcal.1.gz" 2>/dev/null)
for command in run demo campaign report pick; do
  [[ $man_text == *"radcal $command"* ]] || { echo "the manual page lacks radcal $command"; exit 1; }
done

# Nothing of the build tree may be needed: the installed program does not name it.
if grep -qF "$build" "$root/usr/bin/radcal"; then
  echo "the installed program refers to the build tree $build"; exit 1
fi

cd "$scratch"
env -i HOME="$scratch" PATH=/usr/bin:/bin TMPDIR="$scratch" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/radcal" demo --out "$scratch/demo" > "$scratch/demo.log" 2>&1 ||
  { cat "$scratch/demo.log"; exit 1; }
tail -n 3 "$scratch/demo.log"
for product in output/run.json output/质量报告.html output/gps.txt output/DIS太阳入射辐照度.xls \
  output/足迹.gpkg output/地图/反射率.tif output/地图/SIF.tif output/地图/NDVI.tif; do
  [ -s "$scratch/demo/$product" ] || { echo "the packaged demo did not write $product"; exit 1; }
done
echo "package $deb: lintian clean, demo run from the unpacked package"
