#!/usr/bin/env bash
# The viewer started where there is no desktop session, as over SSH: it must
# say so plainly and end with status 1 (Qt alone aborts with a core dump and
# advice to reinstall). A platform that needs no display must still start.
#   no_display.sh path/to/formula-viewer
set -uo pipefail
viewer=$1
tool="$(dirname "$viewer")/formula-tokenize"
workbook="$(dirname "$0")/../workbook/fixtures/formulas.xlsx"
failed=0

# A display number that no X server here listens on.
unreachable=5999
while [ -e "/tmp/.X11-unix/X$unreachable" ]; do unreachable=$((unreachable + 1)); done

# Runs the viewer for at most $1 seconds with no desktop in the environment
# but for the assignments in $environment, and with the arguments in
# $arguments; sets $output and $status (124 when it was still running).
run() {
  local assignments args
  read -ra assignments <<<"$environment"
  read -ra args <<<"$arguments"
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${assignments[@]}" \
    timeout "$1" "$viewer" "${args[@]}" 2>&1)
  status=$?
}

fail() {
  echo "FAIL ($case): $1"
  echo "$output" | sed 's/^/    /'
  failed=1
}

# name | environment | arguments | a text the message must hold
while IFS='|' read -r case environment arguments expected; do
  run 20
  [ "$status" -eq 1 ] || fail "status $status, expected 1"
  grep -qF -- "$expected" <<<"$output" || fail "no '$expected'"
  grep -qF -- "$tool tokenizes formulas" <<<"$output" || fail "no pointer to $tool"
done <<EOF
nothing set|||neither DISPLAY nor WAYLAND_DISPLAY is set
empty DISPLAY|DISPLAY=||neither DISPLAY nor WAYLAND_DISPLAY is set
Wayland chosen|QT_QPA_PLATFORM=wayland||neither DISPLAY nor WAYLAND_DISPLAY is set
X11 chosen by argument||-platform xcb|neither DISPLAY nor WAYLAND_DISPLAY is set
display out of reach|DISPLAY=:$unreachable||could not open its window
EOF

# Platforms that need no display: the viewer is still running after 2 s.
while IFS='|' read -r case environment arguments; do
  run 2
  [ "$status" -eq 124 ] || fail "status $status, expected it to run until stopped"
done <<EOF
offscreen by argument||-platform offscreen
offscreen by argument, long form||--platform offscreen
offscreen by environment|QT_QPA_PLATFORM=offscreen|
X11, else offscreen|QT_QPA_PLATFORM=xcb;offscreen|
a workbook to open||-platform offscreen $workbook
EOF

# What needs no window is answered without one; a usage error is status 2.
case="help and version"
for option in --help --version; do
  arguments=$option environment= run 5
  [ "$status" -eq 0 ] || fail "$option: status $status, expected 0"
done
case="unknown option"
arguments="-platform offscreen --bogus" environment= run 5
[ "$status" -eq 2 ] || fail "status $status, expected 2"
grep -qF -- "unknown option '--bogus'" <<<"$output" || fail "no word of the option"

exit $failed
