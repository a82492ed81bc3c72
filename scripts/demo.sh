#!/usr/bin/env bash
# Starts the demo: installs what is missing, builds the host shell with the
# module, and runs the shell on a demo hospital in ./demo (database, host
# configuration and host folder are created on first start).
#
#   scripts/demo.sh                      the shell on screen (Xvfb when there is no display)
#   scripts/demo.sh --action ACT_PY_MZPYXT --screenshot demo/shot.png --quit
#
# On the hospital's server (PostgreSQL) instead of the database file:
#   scripts/demo.sh --server [...]            starts a local server in demo/server (first
#                                             time: creates it, the hospital database and
#                                             the demo hospital), then the shell on it
#   scripts/demo.sh --server --join NAME [...] another machine named NAME on the same
#                                             server, with its own host folder demo/NAME
#                                             (the next dispensing and issuing windows)
#   scripts/demo.sh --server --stop           stops the server
#
# Every other argument goes to the shell (see `shell --help`). MZPY_BUILD_DIR
# chooses the build folder (default: build/ in the repository).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${MZPY_BUILD_DIR:-$ROOT/build}"
DEMO="$PWD/demo"

SERVER=0
JOIN=""
STOP=0
REST=()
while [ $# -gt 0 ]; do
  case "$1" in
    --server) SERVER=1 ;;
    --join) JOIN="${2:?--join needs a machine name}"; shift ;;
    --stop) STOP=1 ;;
    *) REST+=("$1") ;;
  esac
  shift
done
set -- "${REST[@]+"${REST[@]}"}"
if [ "$SERVER" = 0 ] && { [ -n "$JOIN" ] || [ "$STOP" = 1 ]; }; then
  echo "demo: --join and --stop go with --server" >&2
  exit 2
fi

bash "$ROOT/scripts/install-deps.sh"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  GEN=()
  command -v ninja >/dev/null 2>&1 && GEN=(-G Ninja)
  cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target shell hisdb hispeers HisService DLL_MZPY_FRPT DLL_YF_FRPT ICK_DLL HisKpwYkt HisKpwReadCard Speak -j"$(nproc)"

BIN="$BUILD/bin"
HOST="$DEMO/host"
CONFIG="$DEMO/shell.ini"
DB="$DEMO/hospital.db"
MACHINE=()

if [ "$SERVER" = 1 ]; then
  source "$ROOT/scripts/demo-server.sh"
  if [ "$STOP" = 1 ]; then
    stop_server
    exit 0
  fi
  start_server
  DB="$SERVER_URI"
  if [ -n "$JOIN" ]; then
    HOST="$DEMO/$JOIN/host"
    CONFIG="$DEMO/$JOIN/shell.ini"
    MACHINE=(--machine "$JOIN")
    mkdir -p "$HOST"
    # the next windows of the department, so that both machines can work
    if [ ! -e "$HOST/Login.ini" ] && [ -e "$DEMO/host/Login.ini" ]; then
      sed -e 's/^CKBH_PY=1\r\?$/CKBH_PY=2\r/' -e 's/^CKBH_FY=5\r\?$/CKBH_FY=6\r/' "$DEMO/host/Login.ini" > "$HOST/Login.ini"
    fi
  fi
fi
mkdir -p "$HOST"
# The module loads the outside parties' libraries from the host folder.
# The tests' probe libraries are not parties of a hospital: left out.
for lib in "$BIN"/*.so "$BIN"/*.so.*; do
  [ -e "$lib" ] || continue
  case "$(basename "$lib")" in OutsideProbe*) continue ;; esac
  ln -sf "$lib" "$HOST/$(basename "$lib")"
done
# the speech program of the window's announcements
[ -x "$BIN/Speak" ] && ln -sf "$BIN/Speak" "$HOST/Speak"

ARGS=(--db "$DB" --config "$CONFIG" --host-dir "$HOST" "${MACHINE[@]+"${MACHINE[@]}"}" "$@")

quit=0
for a in "$@"; do
  [ "$a" = "--quit" ] && quit=1
done

if [ "$quit" = 1 ]; then
  QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" exec "$BIN/shell" "${ARGS[@]}"
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display, running the shell under Xvfb (pass --screenshot FILE --quit to see it)"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$BIN/shell" "${ARGS[@]}"
else
  exec "$BIN/shell" "${ARGS[@]}"
fi
