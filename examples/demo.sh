#!/usr/bin/env bash
# The demo of `make run`: lists the sample archive that ships in examples/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
kippa="$build/extractor/kippa"
sample="$top/examples/sample.tar"

echo "== kippa tvf examples/sample.tar"
"$kippa" tvf "$sample"
