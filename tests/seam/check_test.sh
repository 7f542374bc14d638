#!/bin/sh
# The seam check on a made-up drivers/ folder: each case is one source line,
# and whether the check must name it. A line under a driver's tests/ is never
# named. Exit 0 when the check names exactly the lines it must.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/drivers/x/tests"

# reported | line
cat > "$work/cases" <<'CASES'
yes|#include "lib_velmorix/session/dbserver.h"
yes|#include "lib_velmorix/core/namedlock.h"
yes|#include <lib_velmorix/core/settings.h>
yes|#include "../../session/dbproperties.h"
yes|  #  include "session/dbserver.h"
yes|  auto* s = dynamic_cast<tDBServer*>(p);
yes|  auto* s = dynamic_cast< const tDBServer *>(p);
yes|  if (theZIXGlobals->IsShowThreadInfo()) return;
no|#include "lib_velmorix/drivers/oracle/ocisession.h"
no|#include "lib_velmorix/db/sessionservices.h"
no|#include "lib_velmorix/isam/cursorprocess.h"
no|  pDbServer->SendTrace("tDBServer", 0.0, "", true);
no|  auto* c = dynamic_cast<tDBServerList*>(p);
no|  if (CursorProcess().threadInfo) return;
CASES

n=0
: > "$work/expected"
while IFS='|' read -r reported line; do
  n=$((n + 1))
  file="$work/drivers/x/case$n.cpp"
  printf '%s\n' "$line" > "$file"
  [ "$reported" = yes ] && echo "$file:1:$line" >> "$work/expected"
done < "$work/cases"
# A test may reach the session; so may a header beside it.
echo '#include "lib_velmorix/session/dbserver.h"' > "$work/drivers/x/tests/fake.cpp"
echo '#include "lib_velmorix/core/zixglobals.h"' > "$work/drivers/x/tests/fake.h"

fail=0
sh "$here/check.sh" "$work/drivers" > "$work/out"
rc=$?
[ "$rc" -eq 1 ] || { echo "check.sh answered $rc, not 1, on sources past the seam"; fail=1; }
grep -v 'reach past the seam' "$work/out" | sort > "$work/named"
sort "$work/expected" > "$work/want"
if ! cmp -s "$work/named" "$work/want"; then
  echo "lines named (>) and lines to name (<) differ:"
  diff "$work/want" "$work/named"
  fail=1
fi

# The same folder without the offending lines passes.
for f in $(cut -d: -f1 "$work/want"); do rm -f "$f"; done
sh "$here/check.sh" "$work/drivers" > "$work/out2"
rc=$?
[ "$rc" -eq 0 ] || { echo "check.sh answered $rc, not 0, on sources inside the seam:"; cat "$work/out2"; fail=1; }

sh "$here/check.sh" "$work/none" 2> /dev/null
rc=$?
[ "$rc" -eq 2 ] || { echo "check.sh answered $rc, not 2, on a missing folder"; fail=1; }

[ "$fail" -eq 0 ] && echo "the seam check names each line past the seam and only those"
exit "$fail"
