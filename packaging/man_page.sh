#!/usr/bin/env bash
# The manual page of radcal, made from its own --help output: the program's help, then the help of
# every subcommand as a section of its own. Usage: man_page.sh RADCAL OUT.1.gz
set -euo pipefail
radcal=$1
out=$2
include=$(mktemp)
page=$(mktemp)
trap 'rm -f "$include" "$page"' EXIT

# roff reads a line starting with "." or "'" as a request, and "\" as an escape.
as_roff() { sed -e 's/\\/\\e/g' -e 's/^/\\\&/'; }

{
  echo '[COMMANDS]'
  "$radcal" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }' |
    while read -r command; do
      printf '.SS "radcal %s"\n.nf\n' "$command"
      # The usage line names the program as installed; the program's footer is said once above.
      "$radcal" "$command" --help | sed -e "s#^Usage: [^ ]*#Usage: radcal#" \
        -e '/--screenshot FILE renders/d' | as_roff
      printf '.fi\n'
    done
  cat <<'ROFF'
[EXIT STATUS]
0 when every stage ran; 1 when a run is refused or stops on a fault; 130 after SIGINT (Ctrl-C) and
143 after SIGTERM.
[FILES]
.TP
.I /usr/share/radcal/workflow
the campaign workflow that \fBradcal campaign\fR runs.
.TP
.I /usr/share/radcal/exiftool_config
the ExifTool configuration that defines the XMP-DLS tags written into the band stacks.
ROFF
} > "$include"

LC_ALL=C.UTF-8 help2man --no-info --section=1 --include="$include" \
  --name="calibrated radiance, reflectance, irradiance and SIF products from KV730 rig captures" \
  --output="$page" "$radcal"
gzip -9n < "$page" > "$out.partial"
mv "$out.partial" "$out"
