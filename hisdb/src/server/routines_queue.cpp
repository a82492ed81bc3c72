// The server's queue procedures (PL/pgSQL): SP_PY_MZPFYCZ (the queue
// entry's moves), SP_YF_MZCFFY (direct issue), SP_PY_SCPHDL (queue number),
// SP_PY_YF_RCMZPYZT_SJCS00 (light retry count) and SP_YF_YZYPSQ_THCZ
// (return to the doctor). Each locks the rows it moves before it reads
// their state (select ... for update): a second station reaching the same
// prescription waits for the first one's commit or rollback and then reads
// the state it left; other prescriptions are not held up.
#include "server_sql.h"

namespace hisdb {
namespace server {
namespace sql {

// SQL script text that defines the queue procedures. Each public SP_ wrapper passes its JSON
// argument and its parameter names to hisdb.sp_run, together with a *_body function that does the
// work on jsonb. Bodies refuse before changing anything: most use sp_refuse, while SP_PY_SCPHDL
// returns an AS_YHMSG0 message. Each state update repeats the state it read in its WHERE clause
// and raises an exception unless it changed exactly one row. Pick-up and queue numbers are the
// window's highest number for that date plus one, so a window whose highest number today is 12
// hands out 13.
const char *const kQueueProcedures = R"SQL(
create or replace function hisdb.sp_state_name(st text) returns text
language sql immutable as $$
  select case st when '0' then '待打印' when '1' then '待配药' when '4' then '待配药(已打印)'
                 when '2' then '已配药待发' when '3' then '已发药' else st end
$$;

-- ------------------------------------------------------------ SP_PY_MZPFYCZ
-- POPFLAG "1" print mark, "2" dispensed, "3" back to waiting, "4" issued,
-- "5" undo issue, "6" dispensed and issued; as on the embedded engine.
create or replace function public.sp_py_mzpfycz_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  op text := btrim(coalesce(inp ->> 'POPFLAG', ''));
  serial text := hisdb.sp_serial(inp, 'PCFLSH0');
  st text; printed boolean; returned boolean; win bigint; qdate text;
  today text := hisdb.sp_today(); tm text := hisdb.sp_time();
  operator_id bigint := hisdb.sp_int(inp, 'PCZY000');
  checker bigint := hisdb.sp_int(inp, 'PFHRBH0');
  dispenser bigint := hisdb.sp_int(inp, 'PPFR000');
  card text := case when btrim(coalesce(inp ->> 'PDKFYBZ', '')) = '1' then '1' else '0' end;
  ord bigint; n integer;
  not_allowed constant text := '处方[%s]当前状态为[%s]%s，不能%s';
begin
  if serial is null then return hisdb.sp_refuse('处方号不能为空'); end if;
  select ZT0000, coalesce(DYRQ00, '') <> '', coalesce(THBZ00, '0') = '1', FYCKBH, PHRQ00
    into st, printed, returned, win, qdate
    from YF_CFDL00 where CFLSH0 = serial for update;
  if not found then return hisdb.sp_refuse(format('处方[%s]不在取药队列中', serial)); end if;

  if op = '1' then
    if st = '0' then
      update YF_CFDL00 set ZT0000 = '1', DYRQ00 = today, DYSJ00 = tm where CFLSH0 = serial and ZT0000 = st;
      get diagnostics n = row_count;
      if dispenser is not null then update YF_MZCF00 set PFR000 = dispenser where CFLSH0 = serial; end if;
    elsif not printed then
      update YF_CFDL00 set DYRQ00 = today, DYSJ00 = tm where CFLSH0 = serial and ZT0000 = st;
      get diagnostics n = row_count;
    else
      return hisdb.sp_refuse(format('处方[%s]已打印，当前状态为[%s]%s', serial, st, hisdb.sp_state_name(st)));
    end if;
  elsif op in ('2', '6') then
    if st not in ('1', '4') then
      return hisdb.sp_refuse(format(not_allowed, serial, st, hisdb.sp_state_name(st), case when op = '2' then '配药' else '配药发药' end));
    end if;
    if op = '6' and returned then return hisdb.sp_refuse(format('处方[%s]已退回医生，不能发药', serial)); end if;
    select coalesce(max(JHXH00), 0) + 1 into ord from YF_CFDL00 where FYCKBH = win and PHRQ00 = qdate;
    update YF_MZCF00 set FHR001 = checker, PFR000 = coalesce(PFR000, operator_id) where CFLSH0 = serial;
    if op = '2' then
      update YF_CFDL00 set ZT0000 = '2', PYRQ00 = today, PYSJ00 = tm, JHXH00 = ord where CFLSH0 = serial and ZT0000 = st;
      get diagnostics n = row_count;
    else
      update YF_CFDL00 set ZT0000 = '3', PYRQ00 = today, PYSJ00 = tm, JHXH00 = ord, FYRQ00 = today, FYSJ00 = tm, DKFYBZ = card
        where CFLSH0 = serial and ZT0000 = st;
      get diagnostics n = row_count;
      update YF_MZCF00 set FYR000 = operator_id, CFZT00 = '2', FYRQ00 = today, FYSJ00 = tm where CFLSH0 = serial;
    end if;
  elsif op = '3' then
    if st <> '2' then return hisdb.sp_refuse(format(not_allowed, serial, st, hisdb.sp_state_name(st), '撤销配药')); end if;
    update YF_CFDL00 set ZT0000 = '1', PYRQ00 = null, PYSJ00 = null, JHXH00 = null where CFLSH0 = serial and ZT0000 = st;
    get diagnostics n = row_count;
    update YF_MZCF00 set FHR001 = null where CFLSH0 = serial;
  elsif op = '4' then
    if st <> '2' then return hisdb.sp_refuse(format(not_allowed, serial, st, hisdb.sp_state_name(st), '发药')); end if;
    if returned then return hisdb.sp_refuse(format('处方[%s]已退回医生，不能发药', serial)); end if;
    update YF_CFDL00 set ZT0000 = '3', FYRQ00 = today, FYSJ00 = tm, DKFYBZ = card where CFLSH0 = serial and ZT0000 = st;
    get diagnostics n = row_count;
    update YF_MZCF00 set FYR000 = operator_id, CFZT00 = '2', FYRQ00 = today, FYSJ00 = tm where CFLSH0 = serial;
  elsif op = '5' then
    if st <> '3' then return hisdb.sp_refuse(format(not_allowed, serial, st, hisdb.sp_state_name(st), '撤销发药')); end if;
    update YF_CFDL00 set ZT0000 = '2', FYRQ00 = null, FYSJ00 = null, DKFYBZ = '0' where CFLSH0 = serial and ZT0000 = st;
    get diagnostics n = row_count;
    update YF_MZCF00 set FYR000 = null, CFZT00 = '1', FYRQ00 = null, FYSJ00 = null where CFLSH0 = serial;
  else
    return hisdb.sp_refuse(format('处方[%s]：操作类型[%s]无效', serial, op));
  end if;
  if n <> 1 then raise exception '处方[%]的状态已被其他操作改变', serial; end if;
  return hisdb.sp_succeed();
end $$;

create or replace function public.SP_PY_MZPFYCZ(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_PY_MZPFYCZ', 'public.sp_py_mzpfycz_body', p,
    array['POPFLAG','PCFLSH0','PFHRBH0','PCZY000','PCZYKS0','PCOMMIT','PZXCGBZ','PTSXX00','PXXXX00','PDKFYBZ','PPFR000'], 'PZXCGBZ', '')
$$;

-- ------------------------------------------------------------ SP_PY_YF_RCMZPYZT_SJCS00
create or replace function public.sp_py_yf_rcmzpyzt_sjcs00_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare serial text := hisdb.sp_serial(inp, 'PCFLSH0');
begin
  if serial is null then raise exception '处方号不能为空'; end if;
  insert into YF_RCMZPYZT(CFLSH0, SJCS00) values (serial, 1)
    on conflict (CFLSH0) do update set SJCS00 = YF_RCMZPYZT.SJCS00 + 1;
  return '{}';
end $$;

create or replace function public.SP_PY_YF_RCMZPYZT_SJCS00(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_PY_YF_RCMZPYZT_SJCS00', 'public.sp_py_yf_rcmzpyzt_sjcs00_body', p, array['PCFLSH0'], '', '')
$$;

-- ------------------------------------------------------------ SP_YF_YZYPSQ_THCZ
-- PTHSFLX "2": the whole prescription (PYPQLPC the serial); "0": one line
-- (PYPQLPC its CFID00). Not once issued, not twice.
create or replace function public.sp_yf_yzypsq_thcz_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  key text := hisdb.sp_serial(inp, 'PYPQLPC');
  kind text := btrim(coalesce(inp ->> 'PTHSFLX', ''));
  reason text := nullif(inp ->> 'PTHYY00', '');
  serial text := key; line_returned boolean; drug text; rx_state text; rx_returned boolean; q_state text;
begin
  if kind = '0' then
    if key !~ '^\s*[+-]?[0-9]+\s*$' then return hisdb.sp_refuse(format('处方明细[%s]不存在', key)); end if;
    select CFLSH0, coalesce(THBZ00, '0') = '1', YPMC00 into serial, line_returned, drug
      from YF_MZCFMX where CFID00 = key::bigint for update;
    if not found then return hisdb.sp_refuse(format('处方明细[%s]不存在', key)); end if;
    if line_returned then return hisdb.sp_refuse(format('药品[%s]已退回', drug)); end if;
  elsif kind <> '2' then
    return hisdb.sp_refuse(format('退回类型[%s]无效', kind));
  end if;
  select coalesce(c.CFZT00, ''), coalesce(c.THBZ00, '0') = '1' into rx_state, rx_returned
    from YF_MZCF00 c where c.CFLSH0 = serial for update;
  if not found then return hisdb.sp_refuse(format('处方[%s]不存在', serial)); end if;
  select coalesce(ZT0000, '') into q_state from YF_CFDL00 where CFLSH0 = serial for update;
  if rx_state = '2' or coalesce(q_state, '') = '3' then
    return hisdb.sp_refuse(format('处方[%s]已发药，不能退回', serial));
  end if;
  if kind = '2' then
    if rx_returned then return hisdb.sp_refuse(format('处方[%s]已退回', serial)); end if;
    update YF_MZCF00 set THBZ00 = '1', THYY00 = reason where CFLSH0 = serial;
    update YS_CFXXB0 set THBZ00 = '1', THYY00 = reason where CFLSH0 = serial;
    update YF_CFDL00 set THBZ00 = '1' where CFLSH0 = serial;
  else
    update YF_MZCFMX set THBZ00 = '1', THYY00 = reason where CFID00 = key::bigint;
    update YS_CFMXB0 set THBZ00 = '1', THYY00 = reason where CFID00 = key::bigint;
  end if;
  return hisdb.sp_succeed();
end $$;

create or replace function public.SP_YF_YZYPSQ_THCZ(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_YF_YZYPSQ_THCZ', 'public.sp_yf_yzypsq_thcz_body', p,
    array['PYPQLPC','PCZY000','PCZYKS0','PCOMMIT','PZXCGBZ','PTSXX00','PXXXX00','PTHYY00','PTHSFLX'], 'PZXCGBZ', '')
$$;

-- ------------------------------------------------------------ SP_PY_SCPHDL
-- Queues a paid prescription without a queue entry: a new queue number of
-- the issuing window for today, state "0"; windows given as 0 (or of
-- another pharmacy) are chosen. Numbering of one window and day is
-- serialised (transaction-scoped advisory lock), so two stations never hand
-- out one number twice.
create or replace function public.sp_py_scphdl_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  serial text := hisdb.sp_serial(inp, 'AS_CFLSH0');
  r record; today text := hisdb.sp_today();
  issuing bigint := hisdb.sp_int(inp, 'AD_FYCKBH');
  dispensing bigint := hisdb.sp_int(inp, 'AD_PYCKBH');
  num bigint;
begin
  select CFZT00, YFBMBH, BRID00, BRXM00, GHH000, CFDGS0, CFZJE0, PYLBBH, coalesce(THBZ00, '0') as thbz
    into r from YF_MZCF00 where CFLSH0 = serial for update;
  if not found then return jsonb_build_object('AS_YHMSG0', format('处方[%s]不存在', serial), 'AS_SYSMSG', null); end if;
  if coalesce(r.CFZT00, '') <> '1' then return jsonb_build_object('AS_YHMSG0', format('处方[%s]不是已收费状态', serial), 'AS_SYSMSG', null); end if;
  if r.thbz = '1' then return jsonb_build_object('AS_YHMSG0', format('处方[%s]已退回医生', serial), 'AS_SYSMSG', null); end if;
  if exists (select 1 from YF_CFDL00 where CFLSH0 = serial) then
    return jsonb_build_object('AS_YHMSG0', format('处方[%s]已在取药队列中', serial), 'AS_SYSMSG', null);
  end if;
  -- a window of another pharmacy counts as none given
  if issuing is not null and issuing <> 0
     and (select BMBH00 from BM_CKBM00 where CKBH00 = issuing) is distinct from r.YFBMBH then issuing := null; end if;
  if dispensing is not null and dispensing <> 0
     and (select BMBH00 from BM_CKBM00 where CKBH00 = dispensing) is distinct from r.YFBMBH then dispensing := null; end if;
  if issuing is null or issuing = 0 then
    select c.CKBH00 into issuing from BM_CKBM00 c where c.BMBH00 = r.YFBMBH and c.FLAG00 = '3'
     order by case when c.ZT0000 = '0' then 0 else 1 end,
              (select count(*) from YF_CFDL00 q where q.FYCKBH = c.CKBH00 and q.PHRQ00 = today and q.ZT0000 in ('0','1','4','2')), c.CKBH00
     limit 1;
    if issuing is null then
      return jsonb_build_object('AS_YHMSG0', format('药房[%s]没有发药窗口', r.YFBMBH), 'AS_SYSMSG', null);
    end if;
  end if;
  if dispensing is null or dispensing = 0 then
    select c.CKBH00 into dispensing from BM_CKDY00 d join BM_CKBM00 c on c.CKBH00 = d.SCKBH0
     where d.DCKBH0 = issuing and coalesce(d.SFYX00, '1') = '1' and c.FLAG00 = '2'
     order by case when c.ZT0000 = '0' then 0 else 1 end, c.CKBH00 limit 1;
    if dispensing is null then
      select CKBH00 into dispensing from BM_CKBM00 where BMBH00 = r.YFBMBH and FLAG00 = '2'
       order by case when ZT0000 = '0' then 0 else 1 end, CKBH00 limit 1;
    end if;
    if dispensing is null then
      return jsonb_build_object('AS_YHMSG0', format('药房[%s]没有配药窗口', r.YFBMBH), 'AS_SYSMSG', null);
    end if;
  end if;
  perform pg_advisory_xact_lock(hashtext('YF_CFDL00.FYDLXH'), hashtext(issuing::text || '|' || today));
  select coalesce(max(FYDLXH), 0) + 1 into num from YF_CFDL00 where FYCKBH = issuing and PHRQ00 = today;
  insert into YF_CFDL00(CFLSH0, YFBMBH, BRID00, BRXM00, GHH000, PYCKBH, FYCKBH, FYDLXH, PHRQ00, ZT0000, THBZ00,
                        CFDGS0, YPJE00, PYLBBH, CJRQSJ)
  values (serial, r.YFBMBH, r.BRID00, r.BRXM00, r.GHH000, dispensing, issuing, num,
          today, '0', '0', r.CFDGS0, r.CFZJE0, r.PYLBBH, hisdb.ora_sysdate());
  update YF_MZCF00 set SFKSLY = 'Y' where CFLSH0 = serial;
  return jsonb_build_object('AS_YHMSG0', null, 'AS_SYSMSG', null);
end $$;

create or replace function public.SP_PY_SCPHDL(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_PY_SCPHDL', 'public.sp_py_scphdl_body', p,
    array['AS_CFLSH0','AD_SFCKBH','AD_PYCKBH','AD_FYCKBH','AS_YHMSG0','AS_SYSMSG','AD_YFYYPH'], '', 'AS_YHMSG0')
$$;

-- ------------------------------------------------------------ SP_YF_MZCFFY
-- Direct issue: from "0", "1", "4" or "2" straight to "3".
create or replace function public.sp_yf_mzcffy_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  serial text := hisdb.sp_serial(inp, 'PCFLSH0');
  st text; win bigint; qdate text; returned boolean; n integer; ord bigint;
  today text := hisdb.sp_today(); tm text := hisdb.sp_time();
  operator_id bigint := hisdb.sp_int(inp, 'PCZY000');
  dispenser bigint := coalesce(hisdb.sp_int(inp, 'PPFR000'), hisdb.sp_int(inp, 'PCZY000'));
begin
  select ZT0000, FYCKBH, PHRQ00, coalesce(THBZ00, '0') = '1' into st, win, qdate, returned
    from YF_CFDL00 where CFLSH0 = serial for update;
  if not found then return hisdb.sp_refuse(format('处方[%s]不在取药队列中', serial)); end if;
  if st = '3' then return hisdb.sp_refuse(format('处方[%s]已发药', serial)); end if;
  if returned then return hisdb.sp_refuse(format('处方[%s]已退回医生，不能发药', serial)); end if;
  select coalesce(max(JHXH00), 0) + 1 into ord from YF_CFDL00 where FYCKBH = win and PHRQ00 = qdate;
  update YF_CFDL00 set ZT0000 = '3', DYRQ00 = coalesce(DYRQ00, today), DYSJ00 = coalesce(DYSJ00, tm),
         PYRQ00 = coalesce(PYRQ00, today), PYSJ00 = coalesce(PYSJ00, tm), JHXH00 = coalesce(JHXH00, ord), FYRQ00 = today, FYSJ00 = tm
   where CFLSH0 = serial and ZT0000 = st;
  get diagnostics n = row_count;
  if n <> 1 then raise exception '处方[%]的状态已被其他操作改变', serial; end if;
  update YF_MZCF00 set PFR000 = coalesce(PFR000, dispenser), FHR001 = coalesce(hisdb.sp_int(inp, 'PFHRBH0'), FHR001),
         FYR000 = operator_id, CFZT00 = '2', FYRQ00 = today, FYSJ00 = tm
   where CFLSH0 = serial;
  return hisdb.sp_succeed();
end $$;

create or replace function public.SP_YF_MZCFFY(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_YF_MZCFFY', 'public.sp_yf_mzcffy_body', p,
    array['PCFLSH0','PFHRBH0','PPFR000','PFLAG00','PCZY000','PCZYKS0','PCOMMIT','PZXCGBZ','PTSXX00','PXXXX00'], 'PZXCGBZ', '')
$$;
)SQL";

}  // namespace sql
}  // namespace server
}  // namespace hisdb
