#!/bin/sh
# Lists every line of a driver's source (its tests aside) that reaches past
# the driver's seam: an include of session/ or core/, a cast to the session
# class, a read of the global object. A driver gets what it needs of its
# session through tSessionServices (db/sessionservices.h) and of the process
# through tCursorProcess (isam/cursorprocess.h), so drivers/ stays below
# session/ and core/ in the include graph.
# Usage: check.sh DRIVERS_DIR. Exit 0 when no line reaches past, 1 when one
# does, 2 when the folder is missing.
set -u
dir=${1:?usage: check.sh DRIVERS_DIR}
[ -d "$dir" ] || { echo "check.sh: no folder $dir" >&2; exit 2; }
found=$(find "$dir" -type d -name tests -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z | xargs -0 -r grep -nE \
    -e '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?(session|core)/' \
    -e 'dynamic_cast[[:space:]]*<[[:space:]]*(const[[:space:]]+)?tDBServer\b' \
    -e '\btheZIXGlobals\b' /dev/null)
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "$(printf '%s\n' "$found" | wc -l) line(s) of drivers/ reach past the seam" \
       "(use tSessionServices or tCursorProcess)"
  exit 1
fi
echo "drivers/ stays inside its seam"
