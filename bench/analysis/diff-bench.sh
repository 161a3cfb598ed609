#!/bin/sh
# formula-diff on the reader's benchmark workbook and a copy with 10 rows
# inserted and 100 cells edited, against reading both (formula-tokenize
# --list, which reads every formula without tokenizing). Prints seconds and
# peak memory of each; the diff's exit status 1 (differences) is expected.
#
#   bench/analysis/diff-bench.sh [BUILD_DIR] [CELLS]
set -eu
build=${1:-build}
cells=${2:-1000000}
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 "$here/../workbook/make_workbook.py" "$dir/old.xlsx" --cells "$cells"
/usr/bin/python3 "$here/make_diff_pair.py" "$dir/old.xlsx" "$dir/new.xlsx" --at 10000
run() {
  label=$1
  shift
  /usr/bin/time -f "$label: %e s, %M KB" "$@" >/dev/null || true
}
run "read old" "$build/bin/formula-tokenize" --workbook "$dir/old.xlsx" --list
run "read new" "$build/bin/formula-tokenize" --workbook "$dir/new.xlsx" --list
run "diff" "$build/bin/formula-diff" --format json "$dir/old.xlsx" "$dir/new.xlsx"
run "diff --no-impact" "$build/bin/formula-diff" --no-impact --format json "$dir/old.xlsx" "$dir/new.xlsx"
"$build/bin/formula-diff" --format json "$dir/old.xlsx" "$dir/new.xlsx" | tail -1 || true
