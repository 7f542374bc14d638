#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet when all are there.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config
      libgtest-dev libgmock-dev libbenchmark-dev
      libssl-dev openssl zlib1g-dev uuid-dev libhttp-parser-dev
      qtbase5-dev qtbase5-dev-tools qttools5-dev-tools
      unixodbc unixodbc-dev odbc-postgresql odbc-mariadb libsqliteodbc
      postgresql mariadb-server pgbouncer
      tzdata sqlite3 gzip zip unzip ncompress qpdf xvfb xdotool rsyslog util-linux procps socat python3 python3-websockets curl
      clang libfuzzer-14-dev libclang-rt-14-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The grammar check of the statements sent to the stand-ins runs on node;
# a node that came from elsewhere (with its own npm) is used as it is.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# node-sql-parser, pinned by tests/sqlgrammar/package-lock.json, into that
# folder (not globally); nothing is fetched while the pinned version is there.
grammar="$(cd "$(dirname "$0")/../sqlgrammar" && pwd)"
pinned() {
  node -e 'const d = process.argv[1];
    const want = require(d + "/package-lock.json").packages["node_modules/node-sql-parser"].version;
    const have = require(d + "/node_modules/node-sql-parser/package.json").version;
    process.exit(want === have ? 0 : 1);' "$grammar" 2>/dev/null
}
if ! pinned; then
  echo "installing node-sql-parser into $grammar"
  (cd "$grammar" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
