#!/usr/bin/env bash
# The rooms and their doors: the extractor's includes run one way, from
# the driver (extractor/) down through parallel/, tree/, archive/, naming/
# and decode/ (create/, the way back, stands beside parallel/ and tree/
# over archive/) to the member record, the failure exits, the platform and
# the map library; decode/ (bytes in, bytes out) sees only itself and the
# platform; the viewer sees only the map library and the platform; the
# map library sees nothing of the project but itself. Prints every include
# that runs the wrong way, every whole-run parameter below the driver, and
# every source file grown past kMostLines lines or header past
# kMostHeaderLines (a file doing more than one job); fails when there is
# one.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
# Refuses the project includes of `files` that match `refused` and do not
# match `allowed`.
refuse() {
  local what=$1 refused=$2 allowed=$3
  shift 3
  local found
  found=$(grep -nE '^#include "' "$@" | grep -E "#include \"($refused)" |
          grep -vE "#include \"($allowed)\"")
  if [ -n "$found" ]; then
    echo "$what:"
    echo "$found"
    status=1
  fi
}

rooms=(extractor/naming extractor/decode extractor/archive extractor/tree extractor/parallel
       extractor/create)
for room in "${rooms[@]}"; do
  refuse "$room includes the driver" 'extractor/(extractor|run|options|listing)\.h' '^$' "$room"/*
done
refuse "archive/ includes tree/ or parallel/" 'extractor/(tree|parallel)/' '^$' extractor/archive/*
refuse "decode/ includes more than decode/ and platform/" 'extractor/' 'extractor/decode/[a-z_0-9]+\.h' \
  extractor/decode/*
refuse "tree/ includes parallel/" 'extractor/parallel/' '^$' extractor/tree/*
refuse "create/ includes tree/ or parallel/" 'extractor/(tree|parallel)/' '^$' extractor/create/*
refuse "naming/ includes more than naming/, member.h and platform/" 'extractor/' \
  'extractor/naming/[a-z_]+\.h|extractor/member\.h' extractor/naming/*
refuse "the failure exits include more than platform/" 'extractor/' 'extractor/fail\.h' \
  extractor/fail.h extractor/fail.cpp
refuse "the member record includes more than platform/" 'extractor/' 'extractor/member\.h' \
  extractor/member.h extractor/member.cpp
refuse "viewer/ includes more than viewer/, mapfile/ and platform/" '' \
  '(viewer|mapfile|platform)/[a-z_0-9]+\.h' viewer/*
refuse "mapfile/ includes more than mapfile/" '' 'mapfile/[a-z_0-9]+\.h' mapfile/*
refuse "platform/ includes more than platform/ and mapfile/" '' \
  '(platform|mapfile)/[a-z_0-9]+\.h' platform/*

# No loop: no header includes itself through others, and no source
# file's unit (the file and its header) needs, through the headers it
# includes, a unit whose source file needs it back. tsort names the files
# or units of a loop.
includes() {
  for file in $(git ls-files -co --exclude-standard "$@"); do
    grep -oE '^#include "[^"]+\.h"' "$file" | sed -E 's/^#include "(.*)"$/\1/' |
      while read -r included; do echo "$file $included"; done
  done
}
sources=(extractor viewer platform mapfile)
loops=$(includes "${sources[@]/%//*.h}" | tsort 2>&1 >/dev/null
        includes "${sources[@]/%//*.cpp}" | sed -E 's/\.(cpp|h)( |$)/\2/g' |
          awk '$1 != $2' | tsort 2>&1 >/dev/null)
if [ -n "$loops" ]; then
  echo "includes that run in a loop:"
  echo "$loops"
  status=1
fi

# The whole run is the driver's: below it, functions take the parts they use.
found=$(grep -rnE 'Extractor ?&' "${rooms[@]}" extractor/fail.* extractor/member.*)
if [ -n "$found" ]; then
  echo "a whole-run parameter below the driver:"
  echo "$found"
  status=1
fi
kMostLines=450
found=$(find "${sources[@]}" -name '*.cpp' -exec wc -l {} + | grep -v ' total$' |
        awk -v most=$kMostLines '$1 > most')
if [ -n "$found" ]; then
  echo "source files over $kMostLines lines:"
  echo "$found"
  status=1
fi
kMostHeaderLines=300
found=$(find "${sources[@]}" -name '*.h' -exec wc -l {} + | grep -v ' total$' |
        awk -v most=$kMostHeaderLines '$1 > most')
if [ -n "$found" ]; then
  echo "headers over $kMostHeaderLines lines:"
  echo "$found"
  status=1
fi
exit $status
