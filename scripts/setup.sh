#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: apt-get skips what is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libopencv-dev libgdal-dev libexiv2-dev libimage-exiftool-perl
  qtbase5-dev libqt5svg5-dev libqt5charts5-dev qttranslations5-l10n
  libgsf-1-dev libfreexl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libfmt-dev
  fonts-arphic-uming fonts-noto-cjk fonts-liberation
  xvfb xauth xdotool
  linux-perf heaptrack
  snakemake python3-xlrd python3-gdal
  python3-qgis
  locales-all
  chromium
  help2man lintian dpkg-dev desktop-file-utils man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
