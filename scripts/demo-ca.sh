#!/usr/bin/env bash
# CA signing on the demo hospital: the CA service (ca-service) enrols every
# pharmacist (test PIN 123456) and serves on a free port of 127.0.0.1 with
# the phone scanning each QR code after a second; the print station opens
# only after every person of its window passed the CA login, signs each
# prescription per signer over two cycles, and `ca-service verify` checks
# every signature. Then the binding form fetches the operator's account
# through the platform (hispeers relays to the service) and binds his seal.
#
#   scripts/demo-ca.sh                  everything answers
#   scripts/demo-ca.sh --revoke K1005   that account is revoked first: its
#                                       login is refused, the dialogs are
#                                       cancelled, the station stays closed
#
# Works in ./demo (the demo hospital of scripts/demo.sh): demo/ca-prompts.txt,
# demo/ca.png. MZPY_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${MZPY_BUILD_DIR:-$ROOT/build}"
DEMO="$PWD/demo"
HOST="$DEMO/host"
REVOKE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --revoke) REVOKE="$2"; shift 2 ;;
    *) echo "demo-ca: unknown argument $1" >&2; exit 2 ;;
  esac
done

bash "$ROOT/scripts/install-deps.sh"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  GEN=()
  command -v ninja >/dev/null 2>&1 && GEN=(-G Ninja)
  cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target shell hisdb hispeers ca-service HisService HISCommon HIS_NDCAJK hisybdzcf \
  DLL_MZPY_FRPT DLL_YF_FRPT -j"$(nproc)"
BIN="$BUILD/bin"

mkdir -p "$HOST/standins"
for lib in "$BIN"/*.so; do
  case "$(basename "$lib")" in OutsideProbe*) continue ;; esac
  ln -sf "$lib" "$HOST/$(basename "$lib")"
done
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The first start seeds the demo hospital and writes the host files.
"$BIN/shell" --db "$DEMO/hospital.db" --config "$DEMO/shell.ini" --host-dir "$HOST" --operate 0,8,abc --quit >/dev/null
sql() { "$BIN/hisdb" sql "$DEMO/hospital.db" "$1"; }

# The CA run's own host configuration: the demo's, with the CA switch on.
cp "$DEMO/shell.ini" "$DEMO/ca-shell.ini"
sed -i "/^\[SysParams1\]/a YF_WZTCAJK=Y;N" "$DEMO/ca-shell.ini"
ARGS=(--db "$DEMO/hospital.db" --config "$DEMO/ca-shell.ini" --host-dir "$HOST")

STATE="$DEMO/ca-state"
"$BIN/ca-service" enrol --state "$STATE" --db "$DEMO/hospital.db"
printf 'auto_scan_s=1\nauto_grant=1\n' >"$HOST/standins/ca-service.ini"
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
first_line() {  # waits for a program's first line (its address)
  for _ in $(seq 100); do
    local line
    line=$(head -n1 "$1" 2>/dev/null || true)
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.1
  done
  echo "demo-ca: $(basename "$1" .out) did not start" >&2; cat "$1" "${1%.out}.err" >&2; return 1
}
# stdout carries the address on its first line; warnings go to the .err files
"$BIN/ca-service" serve --host-dir "$HOST" --state "$STATE" --port 0 >"$DEMO/ca-service.out" 2>"$DEMO/ca-service.err" &
PIDS+=($!)
CA=$(first_line "$DEMO/ca-service.out")
CA=${CA%/}
case "$CA" in http*) ;; *) CA="http://127.0.0.1:$CA" ;; esac
"$BIN/hispeers" --host-dir "$HOST" --port 0 >"$DEMO/hispeers.out" 2>"$DEMO/hispeers.err" &
PIDS+=($!)
PEERS=$(first_line "$DEMO/hispeers.out")
case "$PEERS" in http*) ;; *) PEERS="http://127.0.0.1:$PEERS" ;; esac
echo "CA service: $CA   peers: $PEERS"
printf 'url=%s/his\ntimeout_ms=10000\n' "$PEERS" >"$HOST/standins/HisService.ini"
sql "update BM_TYZD00 set MC0000 = '$CA/wzt' where ZDMC00 = '网证通CA接口配置' and BH0000 = 'URL'" >/dev/null
sql "update BM_TYZD00 set MC0000 = '$CA/ca' where ZDMC00 = 'CA认证接口配置' and BH0000 = 'CA_URL'" >/dev/null

if [ -n "$REVOKE" ]; then
  curl -s -X POST -H 'Content-Type: application/json' \
    -d "{\"cardNo\":\"$REVOKE\",\"action\":\"revoke\"}" "$CA/control/account"
  echo
  SCRIPT="$ROOT/scripts/scenarios/ca-login-revoked.txt"
else
  SCRIPT="$ROOT/scripts/scenarios/ca-login.txt"
fi
rm -f "$DEMO/ca-prompts.txt"
"$BIN/shell" "${ARGS[@]}" --script "$SCRIPT" --prompts "$DEMO/ca-prompts.txt" --screenshot "$DEMO/ca.png" --quit

echo
echo "signatures:"
"$BIN/ca-service" verify --state "$STATE" --db "$DEMO/hospital.db" || echo "demo-ca: verify found a bad signature"

echo
echo "certificate binding through the platform:"
"$BIN/shell" "${ARGS[@]}" --script "$ROOT/scripts/scenarios/ca-bind.txt" --prompts "$DEMO/ca-prompts.txt" --quit
sql "select YGBH00, length(DZQM00) as BYTES from BM_ZJ0000"
echo
echo "prompts: $DEMO/ca-prompts.txt   station: $DEMO/ca.png"
echo "records: $HOST/standins/{ca-service,HISCommon,HIS_NDCAJK,HisService}.calls.jsonl"
