#!/bin/sh
# The run driver's library sits below both faces and the report, and the report below both faces:
# no include runs back up. Usage: include_layering.sh SRC_DIR
src=${1:?usage: include_layering.sh SRC_DIR}
status=0
refuse() {
  # $1: folder, $2: what it must not include (an extended regex after '#include ')
  if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*$2" "$src/$1"; then
    echo "src/$1 includes what lies above it (lines above)" >&2
    status=1
  fi
}
refuse app '("(window|report|cli)/|<Q)'
refuse report '"(window|cli)/'
refuse window '"cli/'
exit $status
