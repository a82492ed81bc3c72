// The server's stored functions SF_... (PL/pgSQL and SQL), with the
// embedded engine's results: texts, JSON with its members sorted by name
// and no blanks (as the embedded engine's JSON writer gives it), the CA
// canonical prescription text in its fixed member order, the review XML.
// Each takes text arguments; overloads taking numbers in any position
// forward to it (routineScripts() adds them), since callers pass numbers as
// often as texts.
#include "server_sql.h"

namespace hisdb {
namespace server {
namespace sql {

// SQL script text that defines the hisdb helper functions first and then the public SF_ functions
// built on them, each replaced in place when the script is run again. The helpers come before
// their callers because SQL-language bodies are parsed when they are created. sp_arg writes
// numbers without trailing zeros (5.00 gives "5", 2.50 gives "2.5") and turns blank text into
// NULL. sp_key gives NULL for anything but an integer of up to 18 digits, so a bad key finds no
// row instead of raising. sp_ca_prescription builds the prescription JSON by hand from YF_MZCF00
// and its YF_MZCFMX lines in CFID00 order, and three CA functions embed it.
const char *const kFunctions = R"SQL(
-- an argument as the functions read it: numbers without ".0", blanks trimmed
create or replace function hisdb.sp_arg(v numeric) returns text
language sql immutable as $$
  select case when v is null then null when v = trunc(v) and abs(v) < 9e15 then trunc(v)::text else trim_scale(v)::text end
$$;
create or replace function hisdb.sp_arg(v text) returns text
language sql immutable as $$ select nullif(btrim(v), '') $$;

-- an integer key from a text, NULL when it is none
create or replace function hisdb.sp_key(v text) returns bigint
language sql immutable as $$ select case when btrim(v) ~ '^[+-]?[0-9]{1,18}$' then btrim(v)::bigint end $$;

-- JSON text of a value: a string or null; a number (fixed decimals when asked)
create or replace function hisdb.sp_json_str(v text) returns text
language sql immutable as $$ select coalesce(to_json(v)::text, 'null') $$;
create or replace function hisdb.sp_json_num(v numeric, decimals integer default null) returns text
language sql immutable as $$
  select case when v is null then 'null' when decimals is not null then round(v, decimals)::text else hisdb.sp_arg(v) end
$$;

-- compact JSON with object members sorted by name
create or replace function hisdb.sp_json_compact(j jsonb) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
begin
  case jsonb_typeof(j)
    when 'object' then
      return '{' || coalesce((select string_agg(to_json(key)::text || ':' || hisdb.sp_json_compact(value), ',' order by key collate "C")
                              from jsonb_each(j)), '') || '}';
    when 'array' then
      return '[' || coalesce((select string_agg(hisdb.sp_json_compact(value), ',' order by n)
                              from jsonb_array_elements(j) with ordinality as e(value, n)), '') || ']';
    else
      return j::text;
  end case;
end $$;

create or replace function hisdb.sp_xml(v text) returns text
language sql immutable as $$ select replace(replace(replace(coalesce(v, ''), '&', '&amp;'), '<', '&lt;'), '>', '&gt;') $$;

-- the canonical text of a prescription that CA signatures cover; NULL when
-- there is no such prescription
create or replace function hisdb.sp_ca_prescription(serial text) returns text
language plpgsql stable set search_path = pg_catalog, public, hisdb as $$
declare h record; lines text;
begin
  select CFLSH0, BRID00, BRXM00, KDKS00, KDYS00, JZRQ00, CFZJE0 into h from YF_MZCF00 where CFLSH0 = serial;
  if not found then return null; end if;
  select string_agg(format('{"YPNM00":%s,"YPMC00":%s,"YPGG00":%s,"YPZSL0":%s,"CFDW00":%s,"YFSMMC":%s,"JE0000":%s}',
                           hisdb.sp_json_num(YPNM00), hisdb.sp_json_str(YPMC00), hisdb.sp_json_str(YPGG00), hisdb.sp_json_num(YPZSL0),
                           hisdb.sp_json_str(CFDW00), hisdb.sp_json_str(YFSMMC), hisdb.sp_json_num(JE0000, 2)), ',' order by CFID00)
    into lines from YF_MZCFMX where CFLSH0 = serial;
  return format('{"CFLSH0":%s,"BRID00":%s,"BRXM00":%s,"KDKS00":%s,"KDYS00":%s,"JZRQ00":%s,"CFZJE0":%s,"lines":[%s]}',
                hisdb.sp_json_str(h.CFLSH0), hisdb.sp_json_num(h.BRID00), hisdb.sp_json_str(h.BRXM00), hisdb.sp_json_str(h.KDKS00),
                hisdb.sp_json_str(h.KDYS00), hisdb.sp_json_str(h.JZRQ00), hisdb.sp_json_num(h.CFZJE0, 2), coalesce(lines, ''));
end $$;

-- vital signs of the prescription's registration
create or replace function public.SF_PY_GETMZBRTZXX(serial text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select nullif(concat_ws(' ',
           case when nullif(t.TW0000, '') is not null then '体温:' || t.TW0000 || '℃' end,
           case when nullif(t.MB0000, '') is not null then '脉搏:' || t.MB0000 || '次/分' end,
           case when nullif(t.XY0000, '') is not null then '血压:' || t.XY0000 || 'mmHg' end,
           case when nullif(t.SG0000, '') is not null then '身高:' || t.SG0000 || 'cm' end,
           case when nullif(t.TZ0000, '') is not null then '体重:' || t.TZ0000 || 'kg' end), '')
    from YS_BRTZXX t join YF_MZCF00 c on c.GHID00 = t.GHID00
   where c.CFLSH0 = btrim(serial) order by t.CLRQSJ desc limit 1
$$;

-- decoction fee: kind 1 the fee state, 2 the doses, 3 the unsettled amount
create or replace function public.SF_PY_GetSFSDJF(kind text, serial text) returns text
language plpgsql stable set search_path = pg_catalog, public, hisdb as $$
declare fee_state text; doses numeric; amount numeric;
begin
  select coalesce(DJSFZT, '0'), coalesce(ZYDJS0, 0) into fee_state, doses from YF_MZCF00 where CFLSH0 = btrim(serial);
  if not found then return '0'; end if;
  kind := btrim(kind);
  if kind = '1' then return case when fee_state = '1' then '1' else '0' end; end if;
  if kind = '2' then return hisdb.sp_arg(doses); end if;
  if kind = '3' then
    select coalesce(sum(f.JE0000), 0) into amount from SF_FYMX00 f join YJ_YW0000 y on y.YJDJH0 = f.YJDJH0
     where y.YZCFID = btrim(serial) and y.FJDJBZ = '7' and coalesce(f.JZDH00, 0) = 0;
    return hisdb.sp_arg(round(amount, 2));
  end if;
  return '0';
end $$;

-- pharmacy kind of a department: "1" herbal, "2" western
create or replace function public.SF_PY_GetYFLB(dept text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select YFLB00 from BM_BMBM00 where BMBH00 = hisdb.sp_key(dept)
$$;

-- dispensing category name of a prescription
create or replace function public.SF_PY_PYLBMC(serial text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select l.PYLBMC from BM_PYLB00 l where l.PYLBBH =
    coalesce((select PYLBBH from YF_MZCF00 where CFLSH0 = btrim(serial)), (select PYLBBH from YF_CFDL00 where CFLSH0 = btrim(serial)))
$$;

-- allergy text of a patient for a kind ('0' drugs, '1' food, '2' other)
create or replace function public.SF_XT_BRGMJL_DZBL(a text, patient text, kind text, d text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select nullif(string_agg(case when nullif(GMFY00, '') is null then coalesce(GMYW00, '') else format('%s(%s)', GMYW00, GMFY00) end,
                           '，' order by JLID00), '')
    from XT_BRGMJL where BRID00 = hisdb.sp_key(patient) and GMLB00 = coalesce(nullif(btrim(kind), ''), '0')
     and coalesce(SFYX00, '1') = '1'
$$;

-- message of a common-interface answer row
create or replace function public.SF_BM_GETTYJKFH(sid text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select MSG000 from JK_WZTJK0 where SID000 = hisdb.sp_key(sid)
$$;

-- CA: the canonical text of a prescription
create or replace function public.SF_CA_CFYW00(serial text) returns text
language sql stable as $$ select nullif(hisdb.sp_ca_prescription(btrim(serial)), '') $$;

-- CA: texts of the signing requests
create or replace function public.SF_CA_POSTHS(vendor text, serial text, flag text) returns text
language plpgsql stable set search_path = pg_catalog, public, hisdb as $$
declare o jsonb; r record;
begin
  serial := coalesce(btrim(serial), '');
  o := jsonb_build_object('vendor', coalesce(btrim(vendor), ''), 'bizSn', serial, 'flag', coalesce(btrim(flag), ''));
  select BRID00, BRXM00, CFZJE0, SRRQ00 into r from YF_MZCF00 where CFLSH0 = serial;
  if found then
    o := o || jsonb_build_object('patientId', coalesce(hisdb.sp_arg(r.BRID00), ''), 'patientName', coalesce(r.BRXM00, ''),
                                 'amount', coalesce(hisdb.sp_arg(r.CFZJE0), ''), 'date', coalesce(r.SRRQ00, ''));
  end if;
  return hisdb.sp_json_compact(o || jsonb_build_object('content', coalesce(hisdb.sp_ca_prescription(serial), '')));
end $$;

create or replace function public.SF_CA_POSTXX(vendor text, staff text, biz text, flag text, request text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select hisdb.sp_json_compact(jsonb_build_object(
    'vendor', coalesce(btrim(vendor), ''),
    'openId', coalesce((select OPENID from BM_SZZSXX where YGBH00 = hisdb.sp_key(staff)), ''),
    'staffId', coalesce(btrim(staff), ''), 'bizSn', coalesce(btrim(biz), ''), 'flag', coalesce(btrim(flag), ''),
    'sid', split_part(coalesce(btrim(request), ''), '|', 1),
    'hash', case when strpos(coalesce(btrim(request), ''), '|') > 0 then substr(btrim(request), strpos(btrim(request), '|') + 1) else '' end))
$$;

create or replace function public.SF_CA_ZDQMSC2(vendor text, staff text, open_id text) returns text
language sql immutable as $$
  select hisdb.sp_json_compact(jsonb_build_object('vendor', coalesce(btrim(vendor), ''), 'staffId', coalesce(btrim(staff), ''),
                                                  'openId', coalesce(btrim(open_id), '')))
$$;

create or replace function public.SF_YF_CAJHJK(vendor text, staff text, scene text, biz text, flag text) returns text
language sql stable as $$
  select hisdb.sp_json_compact(jsonb_build_object('vendor', coalesce(btrim(vendor), ''), 'staffId', coalesce(btrim(staff), ''),
    'scene', coalesce(btrim(scene), ''), 'bizSn', coalesce(btrim(biz), ''), 'flag', coalesce(btrim(flag), ''),
    'content', coalesce(hisdb.sp_ca_prescription(btrim(biz)), '')))
$$;

-- CA service address per vendor and scene: dictionary "CA认证接口配置", code
-- "CA_URL_" + scene, else CA_URL + "/vendor/scene?sys=his"
create or replace function public.SF_YF_CAURL0(vendor text, scene text) returns text
language plpgsql stable set search_path = pg_catalog, public, hisdb as $$
declare url text; base text;
begin
  select btrim(MC0000) into url from BM_TYZD00 where ZDMC00 = 'CA认证接口配置' and upper(BH0000) = upper('CA_URL_' || coalesce(btrim(scene), ''));
  if coalesce(url, '') <> '' then return url; end if;
  select btrim(MC0000) into base from BM_TYZD00 where ZDMC00 = 'CA认证接口配置' and upper(BH0000) = 'CA_URL';
  return format('%s/%s/%s?sys=his', rtrim(coalesce(base, ''), '/'), coalesce(btrim(vendor), ''), coalesce(btrim(scene), ''));
end $$;

-- dispensing-information push: "1" for a prescription worth pushing
create or replace function public.SF_PY_JK_SFXXTS(serial text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select coalesce((select case when coalesce(CFZJE0, 0) >= 0 and coalesce(THBZ00, '0') <> '1' then '1' else '0' end
                     from YF_MZCF00 where CFLSH0 = btrim(serial)), '0')
$$;

create or replace function public.SF_PY_JK_ZYXXTS(serial text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select format('%s您好，您的处方已调配完成，请到%s%s号窗口取药，取药号%s。', coalesce(q.BRXM00, ''),
                coalesce((select d.BMMC00 from BM_BMBM00 d where d.BMBH00 = q.YFBMBH), ''), coalesce(c.CKMC00, ''),
                coalesce(q.FYDLXH::text, ''))
    from YF_CFDL00 q left join BM_CKBM00 c on c.CKBH00 = q.FYCKBH where q.CFLSH0 = btrim(serial)
$$;

-- print-queue priority by age: elderly (70 and over) and young children (6 and under) first
create or replace function public.SF_PY_SFYXBR(age text) returns integer
language sql immutable as $$
  select case when btrim(age) !~ '^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$' then 1
              when btrim(age)::numeric >= 70 or btrim(age)::numeric <= 6 then 0 else 1 end
$$;

-- drug write-off body: the issued prescriptions of the patient's queue group
create or replace function public.SF_PY_YPHXJK_JSON(patient text, serial text) returns text
language plpgsql stable set search_path = pg_catalog, public, hisdb as $$
declare serials text[]; one text; drugs jsonb; prescriptions jsonb := '[]';
begin
  patient := coalesce(btrim(patient), ''); serial := coalesce(btrim(serial), '');
  serials := array[serial] || coalesce((select array_agg(g.CFLSH0 order by g.DLXH00) from YF_CFDL00 q join YF_CFDL00 g
      on g.BRID00 = q.BRID00 and g.FYDLXH is not distinct from q.FYDLXH and g.FYCKBH is not distinct from q.FYCKBH
     and g.PHRQ00 is not distinct from q.PHRQ00
   where q.CFLSH0 = serial and g.BRID00 = hisdb.sp_key(patient) and g.ZT0000 = '3' and g.CFLSH0 <> q.CFLSH0), '{}');
  foreach one in array serials loop
    select coalesce(jsonb_agg(jsonb_build_object('drugCode', coalesce(hisdb.sp_arg(YPNM00), ''), 'drugName', coalesce(YPMC00, ''),
                                                 'spec', coalesce(YPGG00, ''), 'quantity', coalesce(hisdb.sp_arg(YPZSL0), ''),
                                                 'unit', coalesce(CFDW00, ''), 'manufacturer', coalesce(SCCJZW, '')) order by CFID00), '[]')
      into drugs from YF_MZCFMX where CFLSH0 = one and coalesce(THBZ00, '0') <> '1';
    prescriptions := prescriptions || jsonb_build_array(jsonb_build_object('prescriptionNo', one, 'drugs', drugs));
  end loop;
  return hisdb.sp_json_compact(jsonb_build_object('patientId', patient, 'writeOffTime', hisdb.ora_sysdate(), 'prescriptions', prescriptions));
end $$;

-- medicine days of a line without its own
create or replace function public.SF_SF_GETYYTS(line text, doses text) returns bigint
language plpgsql stable set search_path = pg_catalog, public, hisdb as $$
declare r record;
begin
  if btrim(doses) ~ '^[+-]?[0-9]+$' and btrim(doses)::bigint > 0 then return btrim(doses)::bigint; end if;
  select coalesce(m.YPZSL0, 0) as total, coalesce(m.CSL000, 0) as per_time, coalesce(p.MTCS00, 1) as times into r
    from YF_MZCFMX m left join BM_PC0000 p on p.PCMC00 = m.PCMC00 left join BM_YD0000 d on d.YPNM00 = m.YPNM00
   where m.CFID00 = hisdb.sp_key(line);
  if not found or r.per_time <= 0 then return null; end if;
  return greatest(1, ceil(r.total / (r.per_time * greatest(1, r.times))))::bigint;
end $$;

create or replace function public.SF_SF_TYZD00(dict text, code text) returns text
language sql stable set search_path = pg_catalog, public, hisdb as $$
  select nullif(btrim(MC0000), '') from BM_TYZD00 where ZDMC00 = btrim(dict) and BH0000 = btrim(code) limit 1
$$;

-- the rational-drug-use review content of a prescription (XML)
create or replace function public.SF_SQSF_HLYY_ESB_Content(serial text, mzzybz text, hosp text) returns text
language plpgsql stable set search_path = pg_catalog, public, hisdb as $$
declare c record; meds text;
begin
  serial := btrim(serial);
  select BRID00, BRXM00, XB0000, CSRQ00, GHID00, KDKS00, KDYS00, ZZDMC0, SRRQ00, SRSJ00 into c from YF_MZCF00 where CFLSH0 = serial;
  if not found then return null; end if;
  select string_agg('<medicine><his_code>' || hisdb.sp_xml(hisdb.sp_arg(YPNM00)) || '</his_code><name>' || hisdb.sp_xml(YPMC00)
                    || '</name><spec>' || hisdb.sp_xml(YPGG00) || '</spec><route>' || hisdb.sp_xml(YPYFMC) || '</route><frequency>'
                    || hisdb.sp_xml(PCMC00) || '</frequency><dose>' || hisdb.sp_xml(hisdb.sp_arg(CSL000)) || '</dose><dose_unit>'
                    || hisdb.sp_xml(JLDW00) || '</dose_unit><days>' || hisdb.sp_xml(hisdb.sp_arg(YYSJ00)) || '</days><total>'
                    || hisdb.sp_xml(hisdb.sp_arg(YPZSL0)) || '</total><unit>' || hisdb.sp_xml(CFDW00) || '</unit></medicine>', '' order by CFID00)
    into meds from YF_MZCFMX where CFLSH0 = serial;
  return '<root><base_xml><source>HIS</source><hosp_code>' || hisdb.sp_xml(hosp) || '</hosp_code><mzzybz>' || hisdb.sp_xml(btrim(mzzybz))
      || '</mzzybz></base_xml><details_xml is_upload="0"><patient><patient_id>' || hisdb.sp_xml(hisdb.sp_arg(c.BRID00))
      || '</patient_id><name>' || hisdb.sp_xml(c.BRXM00) || '</name><gender>' || hisdb.sp_xml(c.XB0000) || '</gender><birth>'
      || hisdb.sp_xml(c.CSRQ00) || '</birth><visit_id>' || hisdb.sp_xml(hisdb.sp_arg(c.GHID00)) || '</visit_id><dept_name>'
      || hisdb.sp_xml(c.KDKS00) || '</dept_name><doctor_name>' || hisdb.sp_xml(c.KDYS00) || '</doctor_name><diagnosis>'
      || hisdb.sp_xml(c.ZZDMC0) || '</diagnosis></patient><prescription id="' || replace(hisdb.sp_xml(serial), '"', '&quot;')
      || '" date="' || replace(hisdb.sp_xml(coalesce(c.SRRQ00, '') || ' ' || coalesce(c.SRSJ00, '')), '"', '&quot;') || '">'
      || coalesce(meds, '') || '</prescription></details_xml></root>';
end $$;
)SQL";

}  // namespace sql
}  // namespace server
}  // namespace hisdb
