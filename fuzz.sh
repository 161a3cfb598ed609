#!/usr/bin/env bash
# Fuzzes every target for a fixed time under libFuzzer, ASan and UBSan.
#   ./fuzz.sh [SECONDS] [TARGET...]   default: 60 seconds for each target
# Builds with clang in build-fuzz/. Each target starts from a copy of its seed
# corpus (for the formula and references targets, also a sample of the shared real-world
# formulas when present), so the committed corpus is never written to.
# Findings land in build-fuzz/findings/<target>/; once one is fixed, add it to
# fuzz/corpus/<target>/ by hand. Exits non-zero on the first finding.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(formula_fuzzer cli_input_fuzzer workbook_fuzzer workbook_sheet_fuzzer biff_formula_fuzzer xls_fuzzer xlsb_fuzzer
  ods_content_fuzzer openformula_fuzzer references_fuzzer tables_fuzzer graph_fuzzer checks_fuzzer sylk_fuzzer macros_fuzzer
  diff_fuzzer)

cxx=${FUZZ_CXX:-clang++-14}
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" -DFTOK_FUZZ=ON >/dev/null
cmake --build build-fuzz --target "${targets[@]}" -j "${FUZZ_JOBS:-2}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Leaks of the system libraries the project does not own (libgsf's, on a
# damaged compound file), as the sanitized tests skip them.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0

# UTF-16LE words of the formula syntax for the formula target.
utf16_dict() {
  local word
  for word in '=' '(' ')' '{' '}' ';' ',' ' ' '"' "'" '[' ']' '#' '%' '+' '-' '@' 'E' '.' \
              '>=' '<=' '<>' '#N/A' '#REF!' '#DIV/0!' 'TRUE' '1E' 'SUM(' '1.5E' '\x00' 'LET(' 'LAMBDA('; do
    printf '"'
    printf '%s' "$word" | sed 's/\\x00/\x00/' | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 |
      tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/\([0-9a-f][0-9a-f]\)/\\x\1/g; s/ //g'
    printf '"\n'
  done
}

for target in "${targets[@]}"; do
  work=build-fuzz/runs/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "build-fuzz/findings/$target"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  # The public workbooks of ../shared (not kept in the project) seed the
  # binary readers when that folder is there.
  shared=../shared/workbooks
  if [ -d "$shared" ]; then
    case "$target" in
      xls_fuzzer) cp "$shared"/*.xls "$work/corpus/" ;;
      xlsb_fuzzer) cp "$shared"/*.xlsb "$work/corpus/" ;;
    esac
  fi
  extra=()
  # Workbooks and sheet parts need room: the seed workbooks are about 10 KB.
  max_len=4096
  if [ "$target" = workbook_fuzzer ] || [ "$target" = xls_fuzzer ] || [ "$target" = xlsb_fuzzer ]; then max_len=65536; fi
  if [ "$target" = workbook_sheet_fuzzer ] || [ "$target" = ods_content_fuzzer ]; then max_len=16384; fi
  if [ "$target" = formula_fuzzer ] || [ "$target" = references_fuzzer ] || [ "$target" = tables_fuzzer ]; then
    utf16_dict >"$work/dict"
    extra+=(-dict="$work/dict")
    # The real-world formulas as extra seeds, one file each in the target's
    # input format: separator byte, then UTF-16LE.
    real=../shared/corpus/real.txt
    if [ -r "$real" ] && command -v python3 >/dev/null; then
      mkdir -p "$work/real"
      python3 - "$real" "$work/real" <<'PY'
import sys, pathlib
out = pathlib.Path(sys.argv[2])
for n, line in enumerate(open(sys.argv[1], encoding="utf-8", errors="surrogatepass")):
    if n % 25 == 0:  # a sample keeps the start-up short
        (out / f"real{n:05d}").write_bytes(b"\0" + line.rstrip("\n").encode("utf-16-le", "surrogatepass"))
PY
      extra+=("$work/real")
    fi
  fi
  echo "== $target: ${seconds}s"
  # The fuzzer's own status decides; the filter only shortens what is shown.
  set +e
  build-fuzz/bin/"$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" "$work/corpus" "${extra[@]}" \
    2>&1 | tee "$work/log" | grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|invariant broken)'
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || { echo "$target: finding, see $work/log and build-fuzz/findings/$target/"; exit 1; }
done
