#!/bin/sh
# The subsystems stand in layers, in the order src/CMakeLists.txt adds them: the common code first,
# the run driver's library (app) above the stages, the report above it and the two faces on top.
# A subsystem includes only itself and the subsystems added before it, and nothing below the
# report takes in Qt: no include runs back up. Usage: include_layering.sh SRC_DIR
src=${1:?usage: include_layering.sh SRC_DIR}
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
status=0
below=" "
qt_allowed=no
for folder in $(sed -n 's/^[[:space:]]*add_subdirectory(\([a-z_]*\))[[:space:]]*$/\1/p' \
  "$src/CMakeLists.txt"); do
  [ "$folder" = report ] && qt_allowed=yes
  used=$(grep -rhoE "$include\"[a-z_]+/" "$src/$folder" | sed -E 's/.*"([a-z_]+)\/$/\1/' |
    sort -u)
  for other in $used; do
    case "$below$folder " in
    *" $other "*) ;;
    *)
      grep -rnE "$include\"$other/" "$src/$folder"
      echo "src/$folder includes src/$other, which is not added before it (lines above)" >&2
      status=1
      ;;
    esac
  done
  if [ $qt_allowed = no ] && grep -rnE "$include<Q" "$src/$folder"; then
    echo "src/$folder lies below the report and takes in Qt (lines above)" >&2
    status=1
  fi
  below="$below$folder "
done
if [ "$below" = " " ]; then
  echo "$src/CMakeLists.txt adds no subsystem" >&2
  status=1
fi
exit $status
