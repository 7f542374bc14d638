#!/usr/bin/env bash
# Runs tests of a plain build under valgrind memcheck: each test program, and
# each server program a test starts. Reports go to
# <build>/memcheck/t<test number>/{test,server}.<pid>.log (cmd: the test).
#   tests/support/memcheck.sh BUILD [ctest arguments, e.g. -j4 -L pg]
# For the run the server program's place holds a stand-in script; it is put
# back on exit.
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
shift
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$BUILD/memcheck
SERVER=$BUILD/server/velmorix
VG=$(printf '%q ' --track-origins=yes --error-exitcode=0 --num-callers=30 --leak-check=no \
     --gen-suppressions=all "--suppressions=$HERE/memcheck.supp")
mkdir -p "$OUT/bin"

# ctest calls "valgrind <options> --log-file=<its log> <test command>": our
# programs run under valgrind with a log per process, scripts as they are.
cat >"$OUT/bin/valgrind" <<EOF
#!/usr/bin/env bash
while [[ \$# -gt 0 && \$1 == -* ]]; do
  if [[ \$1 == --log-file=* ]]; then f=\${1#--log-file=}; : >"\$f"; n=\${f%.log}; n=\${n##*.}; fi
  shift
done
if [[ \$1 == "$BUILD"/* ]] && [[ \$(head -c4 "\$1") == \$'\\x7fELF' ]]; then
  export MC_LOGDIR="$OUT/t\${n:-\$\$}"; mkdir -p "\$MC_LOGDIR"; printf '%s\\n' "\$*" >"\$MC_LOGDIR/cmd"
  # The Oracle tests re-execute themselves through /proc/self/exe for a loader
  # path, which under valgrind starts the tool itself: give them that path first.
  if [[ \$1 == */lib_velmorix_oracle_unit_tests && -z \${VELMORIX_OCI_LIBDIR:-} ]]; then
    export VELMORIX_OCI_LIBDIR=\$(mktemp -d /tmp/ocilib.XXXXXX); export LD_LIBRARY_PATH=\$VELMORIX_OCI_LIBDIR
  fi
  exec /usr/bin/valgrind $VG --log-file="\$MC_LOGDIR/test.%p.log" "\$@"
fi
exec "\$@"
EOF
# Tests run the server through a link <dir>/velmorix, and the server finds
# its ini beside argv[0]: the stand-in points the link at the real program,
# has valgrind run it by that same name, then points it back for a restart.
# Full paths: some tests start the server with an empty PATH.
cat >"$OUT/server" <<EOF
#!/bin/bash
self=\$0
[[ -L \$self ]] || exec "$SERVER.real" "\$@"
/bin/ln -sfn "$SERVER.real" "\$self.mc\$\$" && /bin/mv -fT "\$self.mc\$\$" "\$self"
(/bin/sleep 4; /bin/ln -sfn "$SERVER" "\$self.mc\$\$" && /bin/mv -fT "\$self.mc\$\$" "\$self") </dev/null >/dev/null 2>&1 &
d=\${MC_LOGDIR:-$OUT/server}; /bin/mkdir -p "\$d"
exec /usr/bin/valgrind $VG --log-file="\$d/server.%p.log" "\$self" "\$@"
EOF
chmod +x "$OUT/bin/valgrind" "$OUT/server"
[[ $(head -c4 "$SERVER") == $'\x7fELF' ]] || { echo "$SERVER is not the built program" >&2; exit 1; }
mv -f "$SERVER" "$SERVER.real"
trap 'mv -f "$SERVER.real" "$SERVER"' EXIT
cp "$OUT/server" "$SERVER"

# ctest -T needs its configuration file (the project does not include CTest),
# for the run only.
cat >"$OUT/DartConfiguration.tcl" <<EOF
SourceDirectory: $(cd "$HERE/../.." && pwd)
BuildDirectory: $BUILD
MemoryCheckType: Valgrind
MemoryCheckCommand: $OUT/bin/valgrind
TimeOut: 1500
EOF
cp "$OUT/DartConfiguration.tcl" "$BUILD/DartConfiguration.tcl"
trap 'mv -f "$SERVER.real" "$SERVER"; rm -f "$BUILD/DartConfiguration.tcl"' EXIT
cd "$BUILD"
status=0
ctest -T memcheck "$@" || status=$?
# The logs with errors, and a failing status for them or for a failed test.
if grep -l 'ERROR SUMMARY: [1-9]' -r "$OUT" --include='*.log'; then exit 1; fi
echo "memcheck: no errors"
exit "$status"
