#!/usr/bin/env bash
# Makes the viewer's screenshots in docs/ again, and docs/screenshots.txt,
# what each of them shows (its size and the texts of its labels, buttons,
# boxes, menus and table columns), from the built viewer_bench:
#
#   scripts/screenshots.sh            # builds viewer_bench in build/, then the pictures
#   BIN=other-build/bin scripts/screenshots.sh
#   scripts/screenshots.sh --check    # makes no picture: fails when the window no
#                                     # longer shows what docs/screenshots.txt says
#
# The pictures are painted on Qt's offscreen platform (no display needed),
# on a screen of 1280 x 1024 pixels at 96 dpi and, for viewer-192dpi.png, of
# 2560 x 2048 at 192 dpi, so that a window sized from its screen comes out
# the same on every machine. The picture of
# the dependency graph is drawn again too when Graphviz's dot is there
# (Debian's graphviz). docs/scan-report.png is not made here: see
# docs/formula-scan.md.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
if [ $# -gt 0 ]; then echo "usage: scripts/screenshots.sh [--check]" >&2; exit 2; fi

if [ -z "${BIN:-}" ]; then
  BIN=build/bin
  if [ $check = 0 ]; then cmake --build build -j"${JOBS:-$(nproc)}" --target viewer_bench formula-graph >/dev/null; fi
fi
bench="$BIN/viewer_bench"
if [ ! -x "$bench" ]; then echo "screenshots.sh: $bench is not built" >&2; exit 2; fi

formula='=IF(AND(A1>0, B1<>""), SUM(A1:B2, -3) * 2, "none")'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
listing="$work/screenshots.txt"

# The offscreen platform's screen: WIDTH HEIGHT DPI
screen() {
  local file="$work/screen-$3.json"
  printf '{"screens": [{"name": "shot", "x": 0, "y": 0, "width": %d, "height": %d, "logicalDpi": %d, "logicalBaseDpi": 96, "dpr": 1}]}\n' \
    "$1" "$2" "$3" >"$file"
  echo "offscreen:configfile=$file"
}

# shoot PICTURE DPI viewer_bench arguments (without --save)
shoot() {
  local picture=$1 dpi=$2 save=--save
  shift 2
  local platform
  if [ "$dpi" = 96 ]; then platform=$(screen 1280 1024 96); else platform=$(screen 2560 2048 "$dpi"); fi
  case " $* " in *" --workbook "*) save=--save-browser ;; esac
  local args=("$@" --widgets "$work/$picture.txt")
  [ $check = 1 ] || args+=("$save" "$work/$picture")
  # The screen alone sets the scale: none of the user's scaling settings.
  if ! env -u QT_FONT_DPI -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_ENABLE_HIGHDPI_SCALING \
      -u QT_SCALE_FACTOR_ROUNDING_POLICY -u QT_USE_PHYSICAL_DPI QT_QPA_PLATFORM="$platform" "$bench" "${args[@]}" >"$work/log" 2>&1; then
    echo "screenshots.sh: viewer_bench failed for $picture:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  { echo "[$picture]"; cat "$work/$picture.txt"; } >>"$listing"
  if [ $check = 0 ]; then
    cp "$work/$picture" "docs/$picture"
    echo "sha256 $(sha256sum "docs/$picture" | cut -d' ' -f1)" >>"$listing"
  fi
}

shoot viewer.png 96 --formula "$formula"
shoot viewer-selection.png 96 --formula "$formula" --select 12
shoot viewer-192dpi.png 192 --formula "$formula"
shoot workbook-browser.png 96 --workbook tests/workbook/fixtures/formulas.xlsx

if [ $check = 0 ]; then
  { echo "# What each screenshot of docs/ shows, written with the pictures by"
    echo "# scripts/screenshots.sh; its --check (the test viewer.Screenshots) compares."
    cat "$listing"; } >docs/screenshots.txt
  if command -v dot >/dev/null; then
    "$BIN/formula-graph" tests/analysis/graph-fixtures/example.xlsx --format dot |
      dot -Tpng -Gdpi=72 -o docs/formula-graph.png
  else
    echo "screenshots.sh: no dot (Debian's graphviz): docs/formula-graph.png left as it was" >&2
  fi
  echo "docs/: $(sed -n 's/^\[\(.*\)\]$/\1/p' "$listing" | tr '\n' ' ')and screenshots.txt made"
  exit 0
fi

# --check: the window as it is now against what the pictures show.
failed=0
if ! diff -u <(grep -v '^#\|^sha256 ' docs/screenshots.txt) "$listing" >"$work/diff"; then
  echo "The window no longer looks like its screenshots in docs/ (- the pictures, + the window now):" >&2
  cat "$work/diff" >&2
  failed=1
fi
# Each picture is the one the listing was written with, and of its size.
picture=
while read -r key value; do
  case "$key" in
    \[*\]) picture=${key#[}; picture=${picture%]} ;;
    size)
      read -r -a bytes < <(od -An -tu1 -j16 -N8 "docs/$picture")
      width=$(( (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3] ))
      height=$(( (bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7] ))
      if [ "${width}x$height" != "$value" ]; then
        echo "docs/$picture is ${width}x$height, the window $value" >&2
        failed=1
      fi ;;
    sha256)
      if [ "$(sha256sum "docs/$picture" | cut -d' ' -f1)" != "$value" ]; then
        echo "docs/$picture is not the picture docs/screenshots.txt was written with" >&2
        failed=1
      fi ;;
  esac
done < <(grep -v '^#' docs/screenshots.txt)
if [ $failed = 1 ]; then
  echo "Make them again: scripts/screenshots.sh (see docs/contributing.md, Screenshots)." >&2
  exit 1
fi
echo "docs/ screenshots match the window"
