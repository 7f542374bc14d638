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
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
