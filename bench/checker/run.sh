#!/bin/bash
# Planted-slip evaluation of formula-check: writes workbooks with known slips
# into a temporary folder, runs the checker over them and prints precision and
# recall (see README.md beside this script).
#
#   bench/checker/run.sh [--tool PATH] [--seed N] [--count N] [--details N] [--sweep]
#                        [--against PATH] [--keep DIR] [-- TOOL-OPTIONS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tool="$here/../../build/bin/formula-check"
seed=1
count=300
details=0
keep=
more=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --details) details=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --sweep) more+=(--sweep); shift ;;
    --against) more+=(--against "$2"); shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$tool" ] || { echo "run.sh: no formula-check at $tool (build it: cmake --build build --target formula-check)" >&2; exit 2; }
py=/usr/bin/python3
if [ -n "$keep" ]; then
  dir=$keep
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/checker-bench.XXXXXX")
  trap 'rm -rf "$dir"' EXIT INT TERM
fi
"$py" "$here/make_slips.py" "$dir" --seed "$seed" --count "$count"
if [ $# -gt 0 ]; then
  "$py" "$here/score.py" "$dir" --tool "$tool" --details "$details" "${more[@]}" -- "$@"
else
  "$py" "$here/score.py" "$dir" --tool "$tool" --details "$details" "${more[@]}"
fi
