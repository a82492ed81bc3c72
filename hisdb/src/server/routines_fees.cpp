// The server's fee and record procedures (PL/pgSQL): SP_PY_PYDJSF
// (decoction fee), SP_YF_MZCF00_KJYF00 (stock deduction), SP_YF_ZYDJBQ_PRINT
// (decoction label), SP_SF_YKTZF0 (one-card payment) and SP_IC_ICKRK0
// (old-card registration). The prescription or account row a call changes
// is locked first, so two stations charging one prescription, or paying
// from one account, take turns.
#include "server_sql.h"

namespace hisdb {
namespace server {
namespace sql {

const char *const kFeeProcedures = R"SQL(
-- ------------------------------------------------------------ SP_PY_PYDJSF
-- "1" charge PZYDJS0 doses at the fee per dose (XT_XTCS00 PY_DJFDJ0, else
-- 5); "2" refund a charged, unsettled fee.
create or replace function public.sp_py_pydjsf_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  op text := btrim(coalesce(inp ->> 'POPFLAG', ''));
  serial text := hisdb.sp_serial(inp, 'PCFLSH0');
  fee_state text; patient bigint; registration bigint; returned boolean;
  operator_id bigint := hisdb.sp_int(inp, 'PCZY000');
  doses bigint; price numeric; amount numeric; item bigint; setting text;
begin
  select coalesce(DJSFZT, '0'), BRID00, GHID00, coalesce(THBZ00, '0') = '1' into fee_state, patient, registration, returned
    from YF_MZCF00 where CFLSH0 = serial for update;
  if not found then return hisdb.sp_refuse(format('处方[%s]不存在', serial)); end if;
  if op = '1' then
    if fee_state = '1' then return hisdb.sp_refuse(format('处方[%s]已收代煎费', serial)); end if;
    if returned then return hisdb.sp_refuse(format('处方[%s]已退回医生', serial)); end if;
    doses := hisdb.sp_int(inp, 'PZYDJS0');
    if doses is null or doses <= 0 then return hisdb.sp_refuse('代煎剂数必须大于0'); end if;
    select btrim(VALUE0) into setting from XT_XTCS00 where NAME00 = 'PY_DJFDJ0';
    price := case when setting ~ '^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$' and setting::numeric > 0 then setting::numeric else 5 end;
    amount := round(price * doses, 2);
    item := hisdb.ora_nextval('SQ_YJ_YW0000_YJDJH0');
    insert into YJ_YW0000(YJDJH0, BRID00, YZCFID, FJDJBZ, ZYGHID, MZZYBZ, XMMC00, SL0000, JE0000, KDRQ00)
    values (item, patient, serial, '7', registration, '0', '中药代煎费', doses, amount, hisdb.sp_today());
    insert into SF_FYMX00(FYID00, JZDH00, YJDJH0, BRID00, CFLSH0, XMMC00, SL0000, DJ0000, JE0000, SFRQ00, CZY000)
    values (hisdb.ora_nextval('SQ_SF_FYMX00_FYID00'), 0, item, patient, serial, '中药代煎费', doses, price, amount, hisdb.sp_today(), operator_id);
    update YF_MZCF00 set ZYDJS0 = doses, DJSFZT = '1' where CFLSH0 = serial;
  elsif op = '2' then
    if fee_state <> '1' then return hisdb.sp_refuse(format('处方[%s]未收代煎费', serial)); end if;
    if exists (select 1 from SF_FYMX00 f join YJ_YW0000 y on y.YJDJH0 = f.YJDJH0
                where y.YZCFID = serial and y.FJDJBZ = '7' and coalesce(f.JZDH00, 0) <> 0) then
      return hisdb.sp_refuse('代煎费用已结算，不能退费');
    end if;
    delete from SF_FYMX00 where YJDJH0 in (select YJDJH0 from YJ_YW0000 where YZCFID = serial and FJDJBZ = '7');
    delete from YJ_YW0000 where YZCFID = serial and FJDJBZ = '7';
    update YF_MZCF00 set ZYDJS0 = 0, DJSFZT = '2' where CFLSH0 = serial;
  else
    return hisdb.sp_refuse(format('操作类型[%s]无效', op));
  end if;
  return hisdb.sp_succeed() - 'PXXXX00';
end $$;

create or replace function public.SP_PY_PYDJSF(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_PY_PYDJSF', 'public.sp_py_pydjsf_body', p,
    array['POPFLAG','PCFLSH0','PZYDJS0','PCZY000','PCZYKS0','PCOMMIT','PZXCGBZ','PTSXX00','PKFBZ00'], 'PZXCGBZ', '')
$$;

-- ------------------------------------------------------------ SP_YF_MZCF00_KJYF00
-- One stock deduction record per call: the doses charged now, or giving
-- back what was deducted after a refund. PDJH000 returns its number.
create or replace function public.sp_yf_mzcf00_kjyf00_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  serial text := hisdb.sp_serial(inp, 'PCFLSH0');
  fee_state text; doses numeric; quantity numeric; doc bigint;
begin
  select coalesce(DJSFZT, '0'), coalesce(ZYDJS0, 0) into fee_state, doses from YF_MZCF00 where CFLSH0 = serial for update;
  if not found then return hisdb.sp_refuse(format('处方[%s]不存在', serial)); end if;
  if fee_state = '1' then
    quantity := doses;
  else
    select -coalesce(sum(SL0000), 0) into quantity from YF_KJJL00 where CFLSH0 = serial;
  end if;
  doc := hisdb.ora_nextval('SQ_YF_KJJL00_DJH000');
  insert into YF_KJJL00(DJH000, CFLSH0, SL0000, CZY000, CZYKS0, CZRQSJ)
  values (doc, serial, quantity, hisdb.sp_int(inp, 'PCZY000'), hisdb.sp_int(inp, 'PCZYKS0'), hisdb.ora_sysdate());
  update YF_MZCF00 set KJBZ00 = case when quantity > 0 then '1' else '0' end where CFLSH0 = serial;
  return hisdb.sp_succeed() || jsonb_build_object('PDJH000', doc::text);
end $$;

create or replace function public.SP_YF_MZCF00_KJYF00(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_YF_MZCF00_KJYF00', 'public.sp_yf_mzcf00_kjyf00_body', p,
    array['PCFLSH0','PDJH000','PCZY000','PCZYKS0','PCOMMIT','PZXCGBZ','PTSXX00','PXXXX00'], 'PZXCGBZ', '')
$$;

-- ------------------------------------------------------------ SP_YF_ZYDJBQ_PRINT
create or replace function public.sp_yf_zydjbq_print_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare rec bigint := hisdb.sp_int(inp, 'PJYDH00'); id bigint;
begin
  if rec is null or not exists (select 1 from YF_JYXXB0 where JYDH00 = rec) then
    return hisdb.sp_refuse(format('煎药记录[%s]不存在', coalesce(rec::text, ''))) - 'PXXXX00';
  end if;
  id := hisdb.ora_nextval('SQ_YF_ZYDJBQ_BQID00');
  insert into YF_ZYDJBQ(BQID00, JYDH00, CZY000, CZYKS0, CJRQSJ)
  values (id, rec, hisdb.sp_int(inp, 'PCZY000'), hisdb.sp_int(inp, 'PCZYKS0'), hisdb.ora_sysdate());
  return (hisdb.sp_succeed() - 'PXXXX00') || jsonb_build_object('PID0000', id::text);
end $$;

create or replace function public.SP_YF_ZYDJBQ_PRINT(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_YF_ZYDJBQ_PRINT', 'public.sp_yf_zydjbq_print_body', p,
    array['PID0000','PJYDH00','PCZY000','PCZYKS0','PCOMMIT','PZXCGBZ','PTSXX00'], 'PZXCGBZ', '')
$$;

-- ------------------------------------------------------------ SP_IC_ICKRK0
-- Old-card registration (positional); a card already registered is an error.
create or replace function public.sp_ic_ickrk0_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  card text := nullif(btrim(coalesce(inp ->> 'PICKH00', '')), '');
  internal text := nullif(btrim(coalesce(inp ->> 'PICKNBH', '')), '');
  st text := btrim(coalesce(inp ->> 'PZT0000', ''));
begin
  if card is null then raise exception '卡号不能为空'; end if;
  internal := coalesce(internal, card);
  -- one registration per card at a time
  perform pg_advisory_xact_lock(hashtext('IC_YHXX00'), hashtext(card));
  if exists (select 1 from IC_YHXX00 where ICKH00 = card and ICKNBH = internal) then
    raise exception '卡号[%]已入库', card;
  end if;
  insert into IC_YHXX00(ICKH00, ICKNBH, YGBH00, BRID00, KMH000, ZT0000, KLDH00, SFDM00, FKRQ00, CZY000)
  values (card, internal, null, hisdb.sp_int(inp, 'PBRID00'), nullif(inp ->> 'PKMH000', ''),
          case when st ~ '^[+-]?[0-9]+$' then st::bigint else 0 end, nullif(inp ->> 'PKLDH00', ''),
          nullif(inp ->> 'PSFDM00', ''), hisdb.sp_today(), hisdb.sp_int(inp, 'PCZY000'));
  return '{}';
end $$;

create or replace function public.SP_IC_ICKRK0(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_IC_ICKRK0', 'public.sp_ic_ickrk0_body', p,
    array['PICKH00','PICKNBH','PZT0000','PBRID00','PKLDH00','PKMH000','PSFDM00','PCZY000'], '', '')
$$;

-- ------------------------------------------------------------ SP_SF_YKTZF0
-- A payment from the one-card account in cents: the account must hold the
-- amount and the patient's unsettled charges, newest first, must add up to
-- it exactly. The account row is locked first: two payments from one
-- account take turns, and the second sees the first one's balance.
create or replace function public.sp_sf_yktzf0_body(inp jsonb) returns jsonb
language plpgsql volatile set search_path = pg_catalog, public, hisdb as $$
declare
  patient bigint := hisdb.sp_int(inp, 'PBRID00');
  raw text := btrim(coalesce(inp ->> 'PJE0000', ''));
  amount bigint; balance bigint; has_account text; stored numeric; c record; total bigint := 0;
  paid bigint[] := '{}'; settlement bigint; after numeric; id bigint;
begin
  amount := case when raw ~ '^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$' then round(raw::numeric * 100) else 0 end;
  if patient is null or amount <= 0 then return hisdb.sp_refuse('支付金额无效'); end if;
  select coalesce(YBSBK0, '0'), coalesce(ZHYE00, 0) into has_account, stored from SF_BRZHXX where BRID00 = patient for update;
  if not found or has_account <> '1' then
    return hisdb.sp_refuse(format('病人[%s]没有一卡通账户', patient));
  end if;
  balance := round(stored * 100);
  if balance < amount then
    return hisdb.sp_refuse(format('账户余额不足: 余额%s元, 应付%s元', to_char(balance / 100.0, 'FM9999999999990.00'),
                                  to_char(amount / 100.0, 'FM9999999999990.00')));
  end if;
  for c in select FYID00, coalesce(JE0000, 0) as je from SF_FYMX00
            where BRID00 = patient and coalesce(JZDH00, 0) = 0 order by FYID00 desc for update loop
    exit when total >= amount;
    total := total + round(c.je * 100);
    paid := paid || c.FYID00;
  end loop;
  if total <> amount then
    return hisdb.sp_refuse(format('未结算费用%s元与支付金额%s元不符', to_char(total / 100.0, 'FM9999999999990.00'),
                                  to_char(amount / 100.0, 'FM9999999999990.00')));
  end if;
  settlement := hisdb.ora_nextval('SQ_SF_JZDH00');
  update SF_FYMX00 set JZDH00 = settlement where FYID00 = any (paid);
  after := (balance - amount) / 100.0;
  update SF_BRZHXX set ZHYE00 = after where BRID00 = patient;
  id := hisdb.ora_nextval('SQ_SF_YKTZF0');
  insert into SF_YKTZF0(JYLSH0, BRID00, ICKH00, JE0000, ZHYE00, JZDH00, CZY000, CZYKS0, JYRQSJ)
  values (id, patient, nullif(inp ->> 'PICKH00', ''), amount / 100.0, after, settlement, hisdb.sp_int(inp, 'PCZY000'),
          hisdb.sp_int(inp, 'PCZYKS0'), hisdb.sp_today() || ' ' || hisdb.sp_time());
  return (hisdb.sp_succeed() - 'PXXXX00') || jsonb_build_object('PJYLSH0', id::text, 'PZHYE00', to_char(after, 'FM9999999999990.00'));
end $$;

create or replace function public.SP_SF_YKTZF0(p json) returns json
language sql volatile as $$
  select hisdb.sp_run('SP_SF_YKTZF0', 'public.sp_sf_yktzf0_body', p,
    array['PBRID00','PICKH00','PJE0000','PCZY000','PCZYKS0','PZXCGBZ','PTSXX00','PJYLSH0','PZHYE00'], 'PZXCGBZ', '')
$$;
)SQL";

}  // namespace sql
}  // namespace server
}  // namespace hisdb
