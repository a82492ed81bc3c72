#!/usr/bin/env bash
# The outside dispensing interfaces on the demo hospital, every party switched
# on and served by stand-ins: the platform's parties (dispensing machine,
# queue calling, dispensing information, shared pharmacy), the drug write-off,
# the review service (hlyy) and the packaging machine (iron) by hispeers on a
# free port of 127.0.0.1; the shelf lights (RssInterface.so), the trace-code
# scan window (DLL_ZSM.so) and the decoction sender (SendDecoction.so) as
# libraries in the host folder.
#
# The shell runs scripts/scenarios/interfaces.txt on the first waiting group
# (review, dispense, issue), then the print station twice, one cycle each:
# window 1 of department 101 hands its waiting prescriptions to the packaging
# machine, window 9 of department 102 sends a 代煎 prescription to decoction.
# Then it prints what each party received, the prompts and the screenshot.
#
#   scripts/demo-interfaces.sh                  everything answers
#   scripts/demo-interfaces.sh --queue refuse   the queue screen refuses: "呼叫失败!"
#   scripts/demo-interfaces.sh --hlyy refuse    the review fails: "合理用药检查失败:…"
#   scripts/demo-interfaces.sh --keep 30        keeps the peers 30 s for /screen
#
# Other parties: --PARTY MODE writes standins/PARTY.ini (mode=ok|refuse|error|
# garbage|hang) before the run (PARTY: machine, queue, info, shared, writeoff,
# hlyy, iron, RssInterface, DLL_ZSM, SendDecoction). The folder
# ./demo-interfaces is made anew on every run. MZPY_BUILD_DIR chooses the
# build folder (default build/).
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
cmake --build "$BUILD" --target shell hisdb hispeers HisService SendDecoction DLL_MZPY_FRPT DLL_YF_FRPT \
  CRMS_UI RssInterface DLL_ZSM HisKpwReadCard -j"$(nproc)"
BIN="$BUILD/bin"
SCENARIO="$ROOT/scripts/scenarios/interfaces.txt"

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
rows() { "$BIN/hisdb" sql "$DEMO/hospital.db" "$1" | sed 1d; }
PY=$(sed -n 's/^CKBH_PY=\([0-9]*\).*/\1/p' "$HOST/Login.ini")
FY=$(sed -n 's/^CKBH_FY=\([0-9]*\).*/\1/p' "$HOST/Login.ini")
DEPT=$(sed -n '/^\[Department\]/,/^\[/s/^Id=//p' "$DEMO/shell.ini")
TODAY="to_char(sysdate,'YYYYMMDD')"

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

# The platform's parties and the write-off.
sql "update BM_TYZD00 set MC0000 = '$BASE/writeoff' where ZDMC00 = '药品核销接口配置' and BH0000 = 'ServerAdder'"
sql "update BM_TYZD00 set MC0000 = 'Y' where ZDMC00 = '药品核销接口配置' and BH0000 = 'SFQY'"
sql "update BM_TYZD00 set MC0000 = '1' where ZDMC00 = '取药队列字典' and BH0000 = 'DSFBYJK_MZ'"
sql "update BM_TYZD00 set MC0000 = '$DEPT' where ZDMC00 = '取药队列字典' and BH0000 = 'DSFBYJK_YFBMBH'"
sql "update BM_TYZD00 set MC0000 = 'AL' where ZDMC00 = '取药队列字典' and BH0000 = 'DSFBYJK_CJBM00'"
sql "update BM_TYZD00 set MC0000 = '1' where ZDMC00 = '排队叫号通用接口参数配置' and BH0000 = 'PDJHJK_SFQY'"
sql "update BM_TYZD00 set MC0000 = '1' where ZDMC00 = '发药信息推送接口配置' and BH0000 = 'QY'"
# Trace codes for the medical insurance.
sql "update BM_TYZD00 set MC0000 = '1' where ZDMC00 = '医保追溯码配置' and BH0000 = 'YBZSMSFQY'"
# The review through the peers' /hlyy, the shelf lights of this pharmacy, the
# packaging machine at the peers' /iron/ for it (the print station's branch),
# decoction sending for the herbal pharmacy.
sed -i "/^\[SysParams1\]/a YF_SFSYDTCRMSXT=Y|2\nZYJP_HLYYSTRSERVERIP=$BASE/hlyy\nMZPY_ZNFYJKSQ=Y,$DEPT\nMZPY_SYBYJYF=$DEPT\nYS_GJFZGGQYPZL=Y\nMZPY_IRONJKIP=$BASE/iron/\nYF_QYJYSJKYF=102" \
  "$DEMO/shell.ini"

# The first waiting group of the windows (the to-dispense list's first row):
# its first prescription came from the shared pharmacy.
WAITING="PYCKBH = $PY and FYCKBH = $FY and PHRQ00 = $TODAY and (ZT0000 = '1' or (ZT0000 = '4' and DYSJ00 > to_char(sysdate,'HH24:MI:SS')))"
GROUP="select CFLSH0 from YF_CFDL00 where $WAITING and FYDLXH = (select min(FYDLXH) from YF_CFDL00 where $WAITING)"
SERIALS=$(rows "$GROUP order by CFLSH0")
SERIAL=$(echo "$SERIALS" | head -n1)
if [ -n "$SERIAL" ]; then
  sql "update YF_MZCF00 set WGCFBZ = '3' where CFLSH0 = '$SERIAL'"
  sql "delete from YF_GXMZCF where CFLSH0 = '$SERIAL'"
  sql "insert into YF_GXMZCF (CFLSH0, BASEPSCRIPTID, DrHospitalCode) values ('$SERIAL', 'GX$SERIAL', 'H3301001')"
  echo "first waiting group: $(echo $SERIALS | tr ' ' ,)  (shared prescription: $SERIAL)"
fi
# The scan window types the codes of the group's packs by itself and closes:
# a line in the drug's pack unit takes ceil(quantity) codes, else one; a code
# is the drug's 7-digit ZSMBSM and a 13-digit counter.
CODES=$(rows "select m.YPZSL0, m.CFDW00, d.BZDW00, d.ZSMBSM from YF_MZCFMX m, BM_YD0000 d where d.YPNM00 = m.YPNM00 \
  and m.CFLSH0 in ($GROUP) and d.ZSMBSM is not null order by m.CFLSH0, m.CFID00" |
  awk -F'\t' '{ n = ($2 != "" && $2 == $3) ? int($1) + ($1 > int($1)) : 1; if (n < 1) n = 1;
                for (i = 0; i < n; i++) printf "%s%s%013d", (c++ ? "," : ""), $4, c }')
printf 'autoscan=%s\nautoclose=1\n' "$CODES" >"$HOST/standins/DLL_ZSM.ini"
# The review service takes the group's first drug for a high-alert one, so
# the review has a problem to show.
FIRSTDRUG=$(rows "select min(YPNM00) from YF_MZCFMX where CFLSH0 = '$SERIAL'")
printf 'highalert=%s\n' "$FIRSTDRUG" >"$HOST/standins/hlyy.ini"
for party in "${!MODES[@]}"; do
  printf 'mode=%s\n' "${MODES[$party]}" >>"$HOST/standins/$party.ini"
done

# The shell's own notes of a run are left out; what a step could not do is
# not.
notes() { sed '/^shell: 脚本第[^"]*"[^"]*"$/d; /^shell: \(已\|Show\|Operate\|关闭\|截图\|脚本执行完毕\)/d;
               /^QStandardPaths\|^This plugin/d'; }

# The workstation: review, dispense, issue; the screenshot shows the light
# number in the lists ("篮子号").
echo
echo "== workstation: $SCENARIO"
"$BIN/shell" "${SHELL_ARGS[@]}" --script "$SCENARIO" --prompts "$DEMO/prompts-workstation.txt" \
  --screenshot "$DEMO/interfaces.png" --quit 2>&1 | notes

# The print station of window 1: one cycle hands the waiting prescriptions to
# the packaging machine before it prints them.
cat >"$DEMO/station.txt" <<'STEPS'
action ACT_PY_PYDY00
cycles 1
STEPS
echo
echo "== print station, department $DEPT window $PY: the packaging machine"
"$BIN/shell" "${SHELL_ARGS[@]}" --script "$DEMO/station.txt" --prompts "$DEMO/prompts-station.txt" --quit 2>&1 | notes
MACHINE_LOG="$HOST/Log/推送摆药机日志/$(date +%Y%m)/$(date +%Y%m%d).log"
TO_MACHINE=$(grep -ao ':[0-9]\{6,\};' "$MACHINE_LOG" 2>/dev/null | tr -d ':;' | sed "s/.*/'&'/" | paste -sd, || true)
if [ -n "$TO_MACHINE" ]; then
  echo "the prescriptions the machine was given, by queue state:"
  "$BIN/hisdb" sql "$DEMO/hospital.db" "select ZT0000, count(*) from YF_CFDL00 where CFLSH0 in ($TO_MACHINE) group by ZT0000"
fi

# The print station of the herbal pharmacy's window 9: its first waiting
# prescription is made a 代煎 one; each 代煎 prescription goes to decoction
# once it is marked.
sed 's/^Id=101$/Id=102/; s/^Name=门诊西药房$/Name=门诊中药房/' "$DEMO/shell.ini" >"$DEMO/shell-herbal.ini"
sed -i 's/^CKBH_PY=[0-9]*/CKBH_PY=9/' "$HOST/Login.ini"
HERBAL="select min(CFLSH0) from YF_CFDL00 where PYCKBH = 9 and ZT0000 = '0' and PHRQ00 = $TODAY"
DECOCTION=$(rows "$HERBAL")
cat >"$DEMO/herbal.txt" <<STEPS
sql update YF_MZCF00 set PYLBBH = '6' where CFLSH0 = '$DECOCTION'
action ACT_PY_PYDY00
cycles 1
sql select CFLSH0, ZT0000, SF_PY_PYLBMC(CFLSH0) category from YF_CFDL00 where CFLSH0 = '$DECOCTION'
STEPS
echo
echo "== print station, department 102 window 9: decoction ($DECOCTION made 代煎)"
"$BIN/shell" --db "$DEMO/hospital.db" --config "$DEMO/shell-herbal.ini" --host-dir "$HOST" \
  --script "$DEMO/herbal.txt" --prompts "$DEMO/prompts-herbal.txt" --quit 2>&1 | notes
sed -i "s/^CKBH_PY=9/CKBH_PY=$PY/" "$HOST/Login.ini"

stop_peers() {
  kill "$PEERS" 2>/dev/null || true
  wait "$PEERS" 2>/dev/null || true
  trap - EXIT
}
[ "$KEEP" = 0 ] && stop_peers

echo
echo "== what the parties received, in order (the report library's calls: Print/ in the host folder)"
"$BIN/hispeers" --host-dir "$HOST" --list | sed '/ DLL_MZPY_FRPT /d'
echo
echo "== the first group: state, light number, reviewer, trace codes"
"$BIN/hisdb" sql "$DEMO/hospital.db" "select a.CFLSH0, a.ZT0000, b.LZH000, c.YYSFR0, (select count(*) from YF_MZZSM0 z \
  where z.CFLSH0 = a.CFLSH0 and z.ZT0000 = '1') codes from YF_CFDL00 a, RCACCEPT b, YF_MZCF00 c \
  where b.CFLSH0 = a.CFLSH0 and c.CFLSH0 = a.CFLSH0 and a.CFLSH0 in ($(echo "$SERIALS" | sed "s/.*/'&'/" | paste -sd,))"
echo
echo "== decoction orders (standins/SendDecoction.outbox.jsonl):"
cat "$HOST/standins/SendDecoction.outbox.jsonl" 2>/dev/null || echo "(none)"
for run in workstation station herbal; do
  if [ -s "$DEMO/prompts-$run.txt" ]; then
    echo
    echo "== prompts shown ($run):"
    cat "$DEMO/prompts-$run.txt"
  fi
done
echo
echo "screenshot: $DEMO/interfaces.png"
echo "logs:"
echo "  peers' records     $HOST/standins/{machine,queue,info,shared,writeoff,hlyy,iron}.calls.jsonl"
echo "  libraries' records $HOST/standins/{HisService,RssInterface,DLL_ZSM,SendDecoction,DLL_MZPY_FRPT}.calls.jsonl"
echo "  shelf slots        $HOST/standins/RssInterface.lights.json"
echo "  review             $HOST/Log/合理用药/"
echo "  packaging machine  $HOST/Log/推送摆药机日志/ $HOST/Log/包药机/"
echo "  dispensing machine $HOST/Log/BYJJK/"
echo "  information push   $HOST/Log/发药信息推送接口/"
echo "  write-off          $HOST/药品核销接口/"
echo "  undelivered        $HOST/Log/接口未送达/"
echo "  day log            $HOST/Log/$(date +%Y%m%d).log"
if [ "$KEEP" != 0 ]; then
  echo "the peers stay up ${KEEP}s: $BASE/screen"
  sleep "$KEEP"
  stop_peers
fi
