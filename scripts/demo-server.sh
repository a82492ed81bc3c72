# The demo's hospital server: a PostgreSQL cluster in demo/server (sourced by
# scripts/demo.sh). The server runs as the "postgres" user when the demo runs
# as root (PostgreSQL refuses root), listens on a free port of 127.0.0.1 and
# on a socket in its folder, and syncs its commits to disk as a hospital's
# would (fsync on). It keeps running after the shell ends, so that other
# machines can join; `scripts/demo.sh --server --stop` stops it.
#
# Needs: DEMO, BIN. Sets SERVER_URI.

PG_BIN="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
SERVER_DIR="$DEMO/server"

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# The server's folder must be reachable by its owner; a demo folder under a
# home the postgres user cannot enter gets its cluster in the temporary
# folder, linked from demo/server.
prepare_server_dir() {
  mkdir -p "$DEMO"
  if [ -e "$SERVER_DIR" ]; then
    return
  fi
  local dir="$SERVER_DIR"
  mkdir -p "$dir"
  [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
  if ! as_owner test -w "$dir"; then
    rmdir "$dir"
    dir="$(mktemp -d "${TMPDIR:-/tmp}/mzpy-demo-server.XXXXXX")"
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
    ln -s "$dir" "$SERVER_DIR"
  fi
}

free_port() {
  local p
  for p in $(seq 54320 54420); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  echo "demo: no free port in 54320-54420" >&2
  return 1
}

server_running() {
  [ -f "$SERVER_DIR/data/postmaster.pid" ] && as_owner "$PG_BIN/pg_ctl" -D "$SERVER_DIR/data" status >/dev/null 2>&1
}

start_server() {
  if [ -z "$PG_BIN" ]; then
    echo "demo: PostgreSQL is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  prepare_server_dir
  local dir fresh=0
  dir="$(cd "$SERVER_DIR" && pwd -P)"
  if [ ! -d "$dir/data" ]; then
    as_owner "$PG_BIN/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    fresh=1
  fi
  if ! server_running; then
    local port
    port="$(free_port)"
    echo "$port" >"$DEMO/server.port"
    as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=100" start >/dev/null \
      || { tail -20 "$dir/server.log" >&2; exit 1; }
    echo "demo: hospital server on 127.0.0.1:$port (socket in $dir, log $dir/server.log)"
  fi
  local port
  port="$(cat "$DEMO/server.port")"
  SERVER_URI="postgresql://postgres@127.0.0.1:$port/hospital"
  if [ "$fresh" = 1 ] || ! "$PG_BIN/psql" -qtA -h "$dir" -p "$port" -U postgres -d hospital -c "select 1" >/dev/null 2>&1; then
    # empty: the first shell on it creates the schema and the demo hospital
    # (and the host's Login.ini), as it does for a missing file
    "$PG_BIN/psql" -qtA -h "$dir" -p "$port" -U postgres -d postgres -c "create database hospital" >/dev/null
  fi
}

stop_server() {
  if server_running; then
    as_owner "$PG_BIN/pg_ctl" -D "$SERVER_DIR/data" -m fast -w stop >/dev/null
    echo "demo: hospital server stopped"
  else
    echo "demo: no hospital server running in $SERVER_DIR"
  fi
}
