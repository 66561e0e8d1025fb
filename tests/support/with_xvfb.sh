#!/bin/sh
# Runs "$@" under a private Xvfb. The server takes a free display number itself (-displayfd), so
# tests started at the same time never race for one as xvfb-run -a does; the cookie is a wildcard
# entry because the number is known only once the server runs. -noreset: by default the server
# resets whenever its last client leaves, and a client that connects during the reset is refused
# ("Can't open display"), so the program under test could fail to start after a probe's xdotool.
# With RADCAL_XVFB_FBDIR set, the server keeps its screen in that folder as an X window dump
# (Xvfb_screen0), which a screenshot copies.
set -u
dir=$(mktemp -d)
trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null; rm -rf "$dir"' EXIT
export XAUTHORITY="$dir/Xauthority"
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
  xauth -q nmerge - 2> /dev/null
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -noreset -screen 0 1920x1080x24 \
  ${RADCAL_XVFB_FBDIR:+-fbdir "$RADCAL_XVFB_FBDIR"} \
  3> "$dir/display" 2> "$dir/server.err" &
server=$!
for i in $(seq 1 400); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2> /dev/null || break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/server.err" >&2
  exit 1
fi
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
"$@"
status=$?
# A failed run shows what the server said, which the trap is about to delete.
if [ "$status" -ne 0 ] && [ -s "$dir/server.err" ]; then
  echo "Xvfb said:" >&2
  cat "$dir/server.err" >&2
fi
exit "$status"
