#!/usr/bin/env bash
# The demo of `make run`: lists the sample archive that ships in examples/,
# extracts it into demo/ with its map file, and shows the tree and the map.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
kippa="$build/extractor/kippa"
sample="$top/examples/sample.tar"
demo="$top/demo"

echo "== kippa tvf examples/sample.tar"
"$kippa" tvf "$sample"

rm -rf "$demo"
mkdir -p "$demo"
echo
echo "== cd demo && kippa xv g sample.map f ../examples/sample.tar"
(cd "$demo" && "$kippa" xv g sample.map f "$sample")

echo
echo "== the tree in demo/"
(cd "$demo" && find . -mindepth 1 ! -name sample.map | sort)
echo
echo "== demo/sample.map"
tr -d '\r' < "$demo/sample.map"

# On a terminal, browse the demo map with novik: Enter shows the file under
# the cursor with cat, Esc ends.
novik="$build/viewer/novik"
if [ -t 0 ] && [ -t 1 ] && [ -x "$novik" ]; then
  echo
  echo "== cd demo && novik sample.map . cat"
  (cd "$demo" && "$novik" sample.map . cat)
fi
