# Shared helpers of the database fixture scripts (sourced, not run).
# A fixture owns one throw-away folder under /tmp that an unprivileged user
# can reach; the build folder only gets a small "<name>.env" file pointing at it.

FIXTURE_USER=${VELMORIX_FIXTURE_USER:-velmorixtest}

# The database servers refuse to run as root: run them as a throw-away system user.
# Fixtures start in parallel: the first one creates the user under a lock, the
# others wait for it, so nobody uses a user whose passwd and group entries are
# still being written.
ensure_user() {
  [ "$(id -u)" -ne 0 ] && return 0
  (
    flock 9
    id "$FIXTURE_USER" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$FIXTURE_USER"
  ) 9>/tmp/velmorix-fixture-user.lock
}

as_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$FIXTURE_USER" -- "$@"; else "$@"; fi
}

# A TCP port nobody listens on right now, on loopback (the callers retry the
# start when another process takes it first).
free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

random_secret() { head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20; }

# make_dir NAME -> prints a new folder owned by the fixture user
make_dir() {
  local d
  d=$(mktemp -d "/tmp/velmorix-$1.XXXXXX")
  chmod 700 "$d"
  if [ "$(id -u)" -eq 0 ]; then chown "$FIXTURE_USER" "$d"; fi
  echo "$d"
}

# write_env ENVFILE KEY=VALUE... : the file the tests read (odbc_fixture.h)
write_env() {
  local f=$1; shift
  mkdir -p "$(dirname "$f")"
  : >"$f.tmp"
  chmod 600 "$f.tmp"
  for kv in "$@"; do printf '%s\n' "$kv" >>"$f.tmp"; done
  mv "$f.tmp" "$f"
}

env_get() { [ -f "$1" ] && sed -n "s/^$2=//p" "$1" | head -n1 || true; }

odbc_driver_dir() {
  for d in /usr/lib/x86_64-linux-gnu/odbc /usr/lib/odbc /usr/lib64; do
    [ -d "$d" ] && { echo "$d"; return; }
  done
  echo /usr/lib/x86_64-linux-gnu/odbc
}

wait_for() { # wait_for SECONDS CMD...
  local n=$(( $1 * 5 )); shift
  while ((n-- > 0)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
