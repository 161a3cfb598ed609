#!/usr/bin/env bash
# The workbook reader on a generated workbook of N formula cells (default
# 1,000,000, most of them shared), against its floor and its peer, in one run:
#   inflate   libzip's bare inflate of the same parts (the floor)
#   expat     the same parts inflated and parsed by expat, handlers empty
#   reader    every formula record
#   tokenize  every record tokenized, as the tool does
#   tool      formula-tokenize --workbook FILE --format json > /dev/null
#   sheetjs   the npm "xlsx" package reading the file with its formulas
# Each round runs them all once, in turn, so a slower spell of the shared
# machine hits them alike; medians of the rounds and ratios are printed. Peak
# memory is also shown for a workbook ten times smaller, so that flat memory
# is visible. With --ods the workbook is an OpenDocument spreadsheet of the
# same shape (make_ods.py), read by every one of them alike (inflate and
# expat then take its content.xml).
#
#   bench/workbook/bench.sh [--build DIR] [--cells N] [--rounds R] [--no-peer] [--ods]
#
# Needs: a Release build (cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
# && cmake --build build-bench --target workbook_bench formula-tokenize -j2),
# GNU time (Debian package "time"), and for the peer Node.js and npm (Debian
# packages "nodejs" and "npm") with the package installed here:
# (cd bench/workbook && npm ci). None of these is needed by the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."

build=build-bench
cells=1000000
rounds=5
peer=1
format=xlsx
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --cells) cells=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-peer) peer=0; shift ;;
    --ods) format=ods; shift ;;
    *) echo "usage: $0 [--build DIR] [--cells N] [--rounds R] [--no-peer] [--ods]" >&2; exit 2 ;;
  esac
done
bench=$build/bin/workbook_bench
tool=$build/bin/formula-tokenize
for program in "$bench" "$tool"; do
  [ -x "$program" ] || { echo "no $program; build it first (see the header of $0)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
if [ "$peer" = 1 ] && [ ! -d "$here/node_modules/xlsx" ]; then
  echo "no SheetJS; run (cd bench/workbook && npm ci), or pass --no-peer" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/workbook-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
maker=make_workbook.py
[ "$format" = ods ] && maker=make_ods.py
/usr/bin/python3 "$here/$maker" "$work/big.$format" --cells "$cells"
/usr/bin/python3 "$here/$maker" "$work/small.$format" --cells $((cells / 10))
ls -l "$work/big.$format" | awk '{ printf "workbook: %d formula cells, %.1f MB zipped\n", '"$cells"', $5 / 1e6 }'

# run NAME COMMAND...: one timed run, appended to $work/results as
# "NAME seconds max_rss_mb".
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2> "$work/err" || {
    echo "$name failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
  awk -v name="$name" '{ printf "%s %s %.1f\n", name, $1, $2 / 1024 }' "$work/time" >> "$work/results"
  [ "$name" = reader ] && grep -o 'formulas=[0-9]*' "$work/out" | head -1 > "$work/formulas" || true
  [ "$name" = reader ] && grep -o 'sheet_mb=[0-9.]*' "$work/out" | head -1 > "$work/sheet_mb" || true
}

for ((i = 1; i <= rounds; i++)); do
  run inflate "$bench" inflate "$work/big.$format"
  run expat "$bench" expat "$work/big.$format"
  run reader "$bench" reader "$work/big.$format"
  run tokenize "$bench" tokenize "$work/big.$format"
  run tool sh -c 'exec "$0" --workbook "$1" --format json > /dev/null' "$tool" "$work/big.$format"
  [ "$peer" = 1 ] && run sheetjs node "$here/sheetjs.js" "$work/big.$format"
  echo "round $i of $rounds done" >&2
done
run reader-small "$bench" reader "$work/small.$format"
run tool-small sh -c 'exec "$0" --workbook "$1" --format json > /dev/null' "$tool" "$work/small.$format"

formulas=$(cut -d= -f2 "$work/formulas")
sheet_mb=$(cut -d= -f2 "$work/sheet_mb")
echo "formulas read: $formulas; sheet XML: $sheet_mb MB; rounds: $rounds (whole-process wall time, medians)"
awk -v formulas="$formulas" -v mb="$sheet_mb" '
  function median(name,   n, i, j, t, v) {
    n = count[name]
    for (i = 1; i <= n; i++) v[i] = times[name, i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { times[$1, ++count[$1]] = $2; if ($3 > rss[$1]) rss[$1] = $3 }
  END {
    printf "%-13s %9s %14s %9s %12s\n", "", "seconds", "formulas/s", "MB/s", "max RSS MB"
    split("inflate expat reader tokenize tool sheetjs reader-small tool-small", names, " ")
    for (k = 1; k <= 8; k++) {
      name = names[k]
      if (!count[name]) continue
      m[name] = median(name)
      f = name ~ /small/ ? formulas / 10 : formulas
      printf "%-13s %9.3f %14.0f %9.1f %12.1f\n", name, m[name], name ~ /inflate|expat/ ? 0 : f / m[name],
             (name ~ /small/ ? mb / 10 : mb) / m[name], rss[name]
    }
    printf "reader / inflate:   %.2f (goal: at most 2)\n", m["reader"] / m["inflate"]
    printf "tokenize / inflate: %.2f\n", m["tokenize"] / m["inflate"]
    printf "expat / inflate:    %.2f (what expat alone costs)\n", m["expat"] / m["inflate"]
    printf "reader / expat:     %.2f\n", m["reader"] / m["expat"]
    if (count["sheetjs"]) {
      printf "sheetjs / reader:   %.1f (goal: at least 10)\n", m["sheetjs"] / m["reader"]
      printf "sheetjs / tool:     %.1f\n", m["sheetjs"] / m["tool"]
    }
  }' "$work/results"
