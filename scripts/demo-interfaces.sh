#!/usr/bin/env bash
# The outside dispensing interfaces on the demo hospital: the platform's
# parties (dispensing machine, queue calling, dispensing information, shared
# pharmacy) and the drug write-off are served by hispeers on a free port of
# 127.0.0.1; the shell dispenses and issues the first waiting group with
# every interface switched on; then each request the peers received is
# printed, one a line, with the log folders to read.
#
#   scripts/demo-interfaces.sh                  everything answers
#   scripts/demo-interfaces.sh --queue refuse   the queue screen refuses: "呼叫失败!"
#   scripts/demo-interfaces.sh --keep 30        keeps the peers 30 s for /screen
#
# Other parties: --PARTY MODE writes standins/PARTY.ini (mode=ok|refuse|error|
# garbage|hang) before the run. The folder ./demo-interfaces is made anew on
# every run. MZPY_BUILD_DIR chooses the build folder (default build/).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${MZPY_BUILD_DIR:-$ROOT/build}"
DEMO="$PWD/demo-interfaces"
HOST="$DEMO/host"
KEEP=0
declare -A MODES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) KEEP="$2"; shift 2 ;;
    --*) MODES["${1#--}"]="$2"; shift 2 ;;
    *) echo "demo-interfaces: unknown argument $1" >&2; exit 2 ;;
  esac
done

bash "$ROOT/scripts/install-deps.sh"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  GEN=()
  command -v ninja >/dev/null 2>&1 && GEN=(-G Ninja)
  cmake -S "$ROOT" -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target shell hisdb hispeers HisService SendDecoction DLL_MZPY_FRPT DLL_YF_FRPT -j"$(nproc)"
BIN="$BUILD/bin"

rm -rf "$DEMO"
mkdir -p "$HOST/standins"
for lib in "$BIN"/*.so; do
  case "$(basename "$lib")" in OutsideProbe*) continue ;; esac
  ln -sf "$lib" "$HOST/$(basename "$lib")"
done
SHELL_ARGS=(--db "$DEMO/hospital.db" --config "$DEMO/shell.ini" --host-dir "$HOST")
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The first start seeds the demo hospital and writes the host files.
"$BIN/shell" "${SHELL_ARGS[@]}" --operate 0,8,abc --quit >/dev/null
sql() { "$BIN/hisdb" sql "$DEMO/hospital.db" "$1" >/dev/null; }
PY=$(sed -n 's/^CKBH_PY=\([0-9]*\).*/\1/p' "$HOST/Login.ini")
FY=$(sed -n 's/^CKBH_FY=\([0-9]*\).*/\1/p' "$HOST/Login.ini")
DEPT=$(sed -n '/^\[Department\]/,/^\[/s/^Id=//p' "$DEMO/shell.ini")

# The peers, on a free port: its first line names it.
"$BIN/hispeers" --host-dir "$HOST" --port 0 >"$DEMO/hispeers.out" 2>&1 &
PEERS=$!
trap 'kill "$PEERS" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  PORT=$(head -n1 "$DEMO/hispeers.out" 2>/dev/null || true)
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "${PORT:-}" ] || { echo "demo-interfaces: hispeers did not start" >&2; cat "$DEMO/hispeers.out" >&2; exit 1; }
BASE="http://127.0.0.1:$PORT"
echo "peers: $BASE  (what they received: $BASE/screen)"
printf 'url=%s/his\ntimeout_ms=5000\n' "$BASE" >"$HOST/standins/HisService.ini"
for party in "${!MODES[@]}"; do
  printf 'mode=%s\n' "${MODES[$party]}" >"$HOST/standins/$party.ini"
done

sql "update BM_TYZD00 set MC0000 = '$BASE/writeoff' where ZDMC00 = '药品核销接口配置' and BH0000 = 'ServerAdder'"
sql "update BM_TYZD00 set MC0000 = 'Y' where ZDMC00 = '药品核销接口配置' and BH0000 = 'SFQY'"
sql "update BM_TYZD00 set MC0000 = '1' where ZDMC00 = '取药队列字典' and BH0000 = 'DSFBYJK_MZ'"
sql "update BM_TYZD00 set MC0000 = '$DEPT' where ZDMC00 = '取药队列字典' and BH0000 = 'DSFBYJK_YFBMBH'"
sql "update BM_TYZD00 set MC0000 = 'AL' where ZDMC00 = '取药队列字典' and BH0000 = 'DSFBYJK_CJBM00'"
sql "update BM_TYZD00 set MC0000 = '1' where ZDMC00 = '排队叫号通用接口参数配置' and BH0000 = 'PDJHJK_SFQY'"
sql "update BM_TYZD00 set MC0000 = '1' where ZDMC00 = '发药信息推送接口配置' and BH0000 = 'QY'"
# The first waiting group of the windows (the to-dispense list's first row):
# its first prescription came from the shared pharmacy.
WAITING="PYCKBH = $PY and FYCKBH = $FY and PHRQ00 = to_char(sysdate,'YYYYMMDD') and (ZT0000 = '1' or (ZT0000 = '4' and DYSJ00 > to_char(sysdate,'HH24:MI:SS')))"
FIRST="select min(CFLSH0) from YF_CFDL00 where $WAITING and FYDLXH = (select min(FYDLXH) from YF_CFDL00 where $WAITING)"
SERIAL=$("$BIN/hisdb" sql "$DEMO/hospital.db" "$FIRST" | sed -n 2p)
if [ -n "$SERIAL" ]; then
  sql "update YF_MZCF00 set WGCFBZ = '3' where CFLSH0 = '$SERIAL'"
  sql "delete from YF_GXMZCF where CFLSH0 = '$SERIAL'"
  sql "insert into YF_GXMZCF (CFLSH0, BASEPSCRIPTID, DrHospitalCode) values ('$SERIAL', 'GX$SERIAL', 'H3301001')"
  echo "shared prescription of the first group: $SERIAL"
fi

cat >"$DEMO/script.txt" <<'STEPS'
action ACT_PY_MZPYXT
click btnYP
click btnFY
STEPS
"$BIN/shell" "${SHELL_ARGS[@]}" --script "$DEMO/script.txt" --prompts "$DEMO/prompts.txt" --quit

# The print station with the packaging machine (iron) on for the department:
# one cycle hands each waiting prescription to the machine before printing.
sed -i "/^\[SysParams1\]/a MZPY_SYBYJYF=$DEPT\nYS_GJFZGGQYPZL=Y\nMZPY_IRONJKIP=$BASE/iron/" "$DEMO/shell.ini"
cat >"$DEMO/station.txt" <<'STEPS'
action ACT_PY_PYDY00
cycles 1
STEPS
"$BIN/shell" "${SHELL_ARGS[@]}" --script "$DEMO/station.txt" --prompts "$DEMO/prompts.txt" --quit

echo
echo "requests the peers received, in order:"
"$BIN/hispeers" --host-dir "$HOST" --list
echo
echo "queue group states:"
"$BIN/hisdb" sql "$DEMO/hospital.db" "select CFLSH0, ZT0000 from YF_CFDL00 where FYCKBH = $FY and FYDLXH = (select FYDLXH from YF_CFDL00 where CFLSH0 = '${SERIAL:-0}') and PHRQ00 = to_char(sysdate,'YYYYMMDD')"
if [ -s "$DEMO/prompts.txt" ]; then
  echo
  echo "prompts shown:"
  cat "$DEMO/prompts.txt"
fi
echo
echo "logs:"
echo "  library calls      $HOST/standins/HisService.calls.jsonl"
echo "  peers' records     $HOST/standins/{machine,queue,info,shared,writeoff,iron}.calls.jsonl"
echo "  packaging machine  $HOST/Log/推送摆药机日志/ $HOST/Log/包药机/"
echo "  dispensing machine $HOST/Log/BYJJK/"
echo "  information push   $HOST/Log/发药信息推送接口/"
echo "  write-off          $HOST/药品核销接口/"
echo "  undelivered        $HOST/Log/接口未送达/"
if [ "$KEEP" != 0 ]; then
  echo "the peers stay up ${KEEP}s: $BASE/screen"
  sleep "$KEEP"
fi
kill "$PEERS" 2>/dev/null || true
wait "$PEERS" 2>/dev/null || true
trap - EXIT
