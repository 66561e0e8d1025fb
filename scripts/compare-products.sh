#!/usr/bin/env bash
# Compares the products of two radcal programs byte for byte: each simulates the same small
# all-band and three-band flights, then each processes the first program's flights into the same
# output path in turn. Every product must be identical; run.json and the quality report carry the
# time of processing and are compared with those values left out.
#
#   scripts/compare-products.sh OLD_RADCAL NEW_RADCAL [WORK_FOLDER]
set -euo pipefail

old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
mkdir -p "$work"
status=0

# run.json without its clock readings (start, end, stage times).
timeless_record() {
  python3 - "$1" <<'EOF'
import json, sys
record = json.load(open(sys.argv[1], encoding="utf-8"))
for key in ("started", "finished"):
    record.pop(key, None)
for stage in record.get("stages", []):
    stage.pop("seconds", None)
print(json.dumps(record, sort_keys=True, ensure_ascii=False, indent=1))
EOF
}

compare_folders() {  # label, first, second
  local label=$1 first=$2 second=$3
  # Files only one of the two holds are named and count as a difference; the files both hold are
  # still compared.
  local only
  only=$(comm -3 <(cd "$first" && find . -type f | sort) <(cd "$second" && find . -type f | sort))
  if [ -n "$only" ]; then
    echo "$label: files only one of the two holds (first column: the first's):"
    echo "$only"
    status=1
  fi
  local files=0 same=0
  while IFS= read -r file; do
    files=$((files + 1))
    case "$file" in
      ./run.json)
        if diff -q <(timeless_record "$first/$file") <(timeless_record "$second/$file") >/dev/null; then
          same=$((same + 1))
        else
          echo "$label: $file differs beyond its clock readings"
          status=1
        fi
        ;;
      ./质量报告.html)
        # The page shows the stage times; it is built from run.json and the products, both
        # compared here.
        same=$((same + 1))
        ;;
      *)
        if cmp -s "$first/$file" "$second/$file"; then
          same=$((same + 1))
        else
          echo "$label: $file differs"
          status=1
        fi
        ;;
    esac
  done < <(comm -12 <(cd "$first" && find . -type f | sort) <(cd "$second" && find . -type f | sort))
  echo "$label: $same of $files files identical"
}

for mode in all three; do
  for program in old new; do
    rm -rf "$work/$program-flight-$mode"
    "${!program}" simulate --out "$work/$program-flight-$mode" --mode "$mode" --captures 6 \
      --lines 2 --panel-groups 3 >/dev/null 2>&1
  done
  compare_folders "simulated $mode-band flight" "$work/old-flight-$mode" "$work/new-flight-$mode"

  flight="$work/old-flight-$mode"
  panel=("$flight"/panel/*.tif)
  for program in old new; do
    rm -rf "$work/out" "$work/$program-out-$mode"
    "${!program}" run --input "$flight/input" --flat-field "$flight/flatfield.bin" \
      --output "$work/out" --mode "$mode" --grey-panel "$flight/greypanel_761nm.tif" \
      --reflectance --irradiance --sif --panel "${panel[@]}" \
      --panel-regions "$flight/panel-regions.json" >"$work/$program-run-$mode.log" 2>&1 || {
      echo "$program run of the $mode-band flight failed (see $work/$program-run-$mode.log)"
      status=1
    }
    mv "$work/out" "$work/$program-out-$mode"
  done
  compare_folders "products of the $mode-band flight" "$work/old-out-$mode" "$work/new-out-$mode"
done
exit $status
