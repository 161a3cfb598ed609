#!/usr/bin/env bash
# Instructions per formula for one pass of the corpus through the tokenizer
# and through the baseline read, counted by callgrind: repeatable where wall
# time on a shared machine is not.
#   bench/tokenizer/instructions.sh [BENCH_BINARY]   (default build-bench/bin/tokenizer_bench)
# FTOK_CORPUS picks the corpus as for the benchmarks.
set -euo pipefail
bench=${1:-$(dirname "$0")/../../build-bench/bin/tokenizer_bench}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# count FUNCTION FILTER: instructions inside FUNCTION per formula, over the
# iterations the benchmark ran (one, with the tiny minimum time).
count() {
  valgrind --tool=callgrind --callgrind-out-file="$out/$1.cg" --toggle-collect="*$1*" \
    "$bench" --benchmark_filter="$2" --benchmark_min_time=0.000001 --benchmark_format=json \
    >"$out/$1.json" 2>"$out/$1.log"
  local ir runs formulas
  ir=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$out/$1.log")
  runs=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["iterations"])' "$out/$1.json")
  formulas=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["label"].split()[0])' "$out/$1.json")
  echo $((ir / runs / formulas))
}

tokenize=$(count TokenizeCorpus 'Throughput/corpus$')
baseline=$(count ReadCorpus 'Throughput/baseline')
echo "instructions per formula: tokenizer $tokenize, baseline $baseline, ratio $(awk -v a="$tokenize" -v b="$baseline" 'BEGIN { printf "%.1f", a / b }')"
