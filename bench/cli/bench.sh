#!/usr/bin/env bash
# End-to-end throughput and peak memory of formula-tokenize, per output format,
# at two input sizes (N and 4N formulas), so that flat memory is visible.
#
#   bench/cli/bench.sh [--tool PATH] [--corpus FILE] [--lines N] [--keep]
#
# The input is N formulas, one per line: a seeded random sample of the lines
# of --corpus when given (real formulas), otherwise generated from templates
# shaped like real workbooks. Needs awk and GNU time (/usr/bin/time, Debian
# package "time"). Build first: cmake --build build --target formula-tokenize.
set -euo pipefail
cd "$(dirname "$0")/../.."

tool=build/bin/formula-tokenize
corpus=""
lines=1000000
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--tool PATH] [--corpus FILE] [--lines N] [--keep]" >&2; exit 2 ;;
  esac
done
[ -x "$tool" ] || { echo "no tool at $tool; build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/formula-tokenize-bench.XXXXXX")
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT

# generate COUNT FILE
generate() {
  if [ -n "$corpus" ]; then
    # Empty lines would be errors, not formulas: leave them out of the pool.
    awk -v n="$1" 'NF { pool[++size] = $0 }
      END { srand(20240601); for (i = 0; i < n; i++) print pool[int(rand() * size) + 1] }' "$corpus" > "$2"
  else
    awk -v n="$1" '
      function col() { return substr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", int(rand() * 26) + 1, 1) }
      function row() { return int(rand() * 2000) + 1 }
      function cell() { return col() row() }
      function range() { return cell() ":" cell() }
      function sheet() { return rand() < 0.5 ? "Sheet" int(rand() * 9 + 1) "!" : "'\''Q" int(rand() * 4 + 1) " Data'\''!" }
      function num() { return rand() < 0.5 ? int(rand() * 1000) : sprintf("%.2f", rand() * 100) }
      BEGIN {
        srand(20240601)
        for (i = 0; i < n; i++) {
          t = int(rand() * 16)
          if (t == 0) f = "=" cell() "+" cell()
          else if (t == 1) f = "=SUM(" range() ")"
          else if (t == 2) f = "=" cell() "*" num()
          else if (t == 3) f = "=IF(" cell() ">" num() "," cell() "-" cell() ",\"\")"
          else if (t == 4) f = "=VLOOKUP($" col() "$" row() "," sheet() "$A$1:$F$" row() "," int(rand() * 6 + 1) ",FALSE)"
          else if (t == 5) f = "=" sheet() cell()
          else if (t == 6) f = "=ROUND(AVERAGE(" range() ")," int(rand() * 4) ")"
          else if (t == 7) f = "=" cell() "&\" \"&" cell()
          else if (t == 8) f = "=IFERROR(INDEX(" sheet() range() ",MATCH(" cell() "," range() ",0)),#N/A)"
          else if (t == 9) f = "=(" cell() "-" cell() ")/" cell()
          else if (t == 10) f = "=SUMIFS(" range() "," range() ",\">=\"&" cell() "," range() ",\"<\"&" cell() ")"
          else if (t == 11) f = "=" cell() "/" num() "*100%"
          else if (t == 12) f = "=MAX(0,MIN(" cell() "," cell() "))"
          else if (t == 13) f = "=SUM(" range() " " range() ")"
          else if (t == 14) f = "=-" cell() "^2+" num() "E+" int(rand() * 9)
          else f = "={1,2,3;4,5,6}*" cell()
          print f
        }
      }' > "$2"
  fi
}

echo "tool: $tool"
echo "input: $([ -n "$corpus" ] && echo "sample of $corpus" || echo "generated from templates")"
printf '%-8s %10s %9s %8s %8s %9s %12s %13s\n' format formulas MB "wall s" "CPU s" MB/s formulas/s "peak RSS MB"
for n in "$lines" $((lines * 4)); do
  input=$work/formulas-$n.txt
  generate "$n" "$input"
  bytes=$(wc -c < "$input")
  for format in tsv json table; do
    if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$tool" --format "$format" < "$input" > /dev/null; then
      echo "formula-tokenize failed on $input" >&2
      exit 1
    fi
    read -r seconds user sys rss_kb < "$work/time"
    awk -v f="$format" -v n="$n" -v b="$bytes" -v s="$seconds" -v u="$user" -v y="$sys" -v k="$rss_kb" 'BEGIN {
      s = s > 0 ? s : 0.01
      printf "%-8s %10d %9.1f %8.2f %8.2f %9.1f %12.0f %13.1f\n", f, n, b / 1e6, s, u + y, b / 1e6 / s, n / s, k / 1024 }'
  done
done
