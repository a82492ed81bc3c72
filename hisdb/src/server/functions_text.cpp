// The server's function library, part three: trunc/round over dates and
// numbers, mod, substr/instr/length, the GBK byte functions (lengthb,
// substrb, instrb, lpad/rpad widths), trims, replace, chr/ascii, months,
// sys_context and wm_concat.
#include "server_sql.h"

namespace hisdb {
namespace server {
namespace sql {

// Holds one SQL script, joined into functionLibraryScripts, defining Oracle-style date, number and
// text functions. trunc and round on text try a date first and share ora_date_unit, whose up flag
// adds round's thresholds; text that is no date is handled as a number. The byte functions count
// each character as 1 or 2 GBK bytes through ora_gbk_widths. For example, substrb('a中b', 2, 1)
// sees widths 1,2,1 and takes only the second byte, which falls inside 中, so 中 becomes one blank.
// instrb maps byte positions to characters through running offsets and reuses instr. add_months
// keeps a month-end date at month end, and wm_concat skips NULLs.
const char *const kText = R"SQL(
-- ---------------------------------------------------------------- trunc, round
-- Oracle's date units for trunc and round (with round's thresholds):
-- year, century, quarter, month, day, the week-like units (starting on
-- Sunday, Monday, the year's or the month's first day), hour, minute.
-- NULL for a unit Oracle does not know.
create or replace function hisdb.ora_date_unit(t timestamp, unit text, up boolean) returns timestamp
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare f text := upper(btrim(unit)); d date := t::date; y integer := extract(year from t)::int;
        mo integer := extract(month from t)::int; first integer; start date; c integer;
begin
  if f in ('YYYY', 'YEAR', 'YY', 'Y', 'YYY', 'SYYYY', 'SYEAR') then
    return make_timestamp(y + case when up and mo >= 7 then 1 else 0 end, 1, 1, 0, 0, 0);
  elsif f in ('CC', 'SCC') then
    c := (y - 1) / 100;
    if up and y % 100 > 50 then c := c + 1; end if;
    return make_timestamp(c * 100 + 1, 1, 1, 0, 0, 0);
  elsif f = 'Q' then
    first := (mo - 1) / 3 * 3 + 1;
    if up and (mo - first = 2 or (mo - first = 1 and extract(day from t) >= 16)) then
      return make_timestamp(y, first, 1, 0, 0, 0) + interval '3 months';
    end if;
    return make_timestamp(y, first, 1, 0, 0, 0);
  elsif f in ('MM', 'MON', 'MONTH', 'RM') then
    return date_trunc('month', t) + case when up and extract(day from t) >= 16 then interval '1 month' else interval '0' end;
  elsif f in ('DD', 'DDD', 'J') then
    return date_trunc('day', t) + case when up and extract(hour from t) >= 12 then interval '1 day' else interval '0' end;
  elsif f in ('DAY', 'DY', 'D', 'IW', 'WW', 'W') then
    start := case when f in ('DAY', 'DY', 'D') then date '1970-01-04' when f = 'IW' then date '1970-01-05'
                  when f = 'WW' then make_date(y, 1, 1) else make_date(y, mo, 1) end;
    start := d - (((d - start) % 7 + 7) % 7);
    if up and extract(epoch from t - start::timestamp) >= 7 * 86400 / 2 then start := start + 7; end if;
    return start::timestamp;
  elsif f in ('HH', 'HH12', 'HH24') then
    return date_trunc('hour', t) + case when up and extract(minute from t) >= 30 then interval '1 hour' else interval '0' end;
  elsif f = 'MI' then
    return date_trunc('minute', t) + case when up and extract(second from t) >= 30 then interval '1 minute' else interval '0' end;
  end if;
  return null;
end $$;

-- trunc(date[, unit]) on date texts; a text that is no date is a number.
create or replace function hisdb.trunc(x text, fmt text default 'DD') returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t timestamp := hisdb.ora_parse_date(x); r timestamp;
begin
  if x is null or x = '' then return null; end if;
  if t is null then
    if fmt is not null and fmt !~ '^\s*[+-]?[0-9]+\s*$' then raise exception 'ORA-01722: invalid number'; end if;
    return hisdb.ora_numtext(trunc(hisdb.ora_num(x), coalesce(btrim(fmt)::int, 0)));
  end if;
  if fmt is null then return null; end if;
  r := hisdb.ora_date_unit(t, fmt, false);
  if r is null then raise exception 'ORA-01899: bad precision specifier: %', fmt; end if;
  return hisdb.ora_date_text(r);
end $$;
create or replace function hisdb.trunc(x numeric, places integer) returns numeric
language sql immutable as $$ select pg_catalog.trunc(x, places) $$;
create or replace function hisdb.trunc(x numeric) returns numeric
language sql immutable as $$ select pg_catalog.trunc(x) $$;
create or replace function hisdb.trunc(x double precision) returns numeric
language sql immutable as $$ select pg_catalog.trunc(x::numeric) $$;
create or replace function hisdb.trunc(x numeric, places numeric) returns numeric
language sql immutable as $$ select pg_catalog.trunc(x, pg_catalog.trunc(places)::int) $$;

-- round(date[, unit]): to the nearest day, or to the unit Oracle names
create or replace function hisdb.round(x text, fmt text default 'DD') returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t timestamp := hisdb.ora_parse_date(x); r timestamp;
begin
  if x is null or x = '' then return null; end if;
  if t is null then
    if fmt is not null and fmt !~ '^\s*[+-]?[0-9]+\s*$' then raise exception 'ORA-01722: invalid number'; end if;
    return hisdb.ora_numtext(round(hisdb.ora_num(x), coalesce(btrim(fmt)::int, 0)));
  end if;
  if fmt is null then return null; end if;
  r := hisdb.ora_date_unit(t, fmt, true);
  if r is null then raise exception 'ORA-01899: bad precision specifier: %', fmt; end if;
  return hisdb.ora_date_text(r);
end $$;
-- numbers round half away from zero (double precision too)
create or replace function hisdb.round(x double precision) returns numeric
language sql immutable as $$ select pg_catalog.round(x::numeric) $$;
create or replace function hisdb.round(x double precision, places integer) returns numeric
language sql immutable as $$ select pg_catalog.round(x::numeric, places) $$;
create or replace function hisdb.round(x numeric, places numeric) returns numeric
language sql immutable as $$ select pg_catalog.round(x, pg_catalog.trunc(places)::int) $$;

-- mod(a, 0) is a
create or replace function hisdb.mod(a numeric, b numeric) returns numeric
language sql immutable as $$ select case when b = 0 then a else a - b * pg_catalog.trunc(a / b) end $$;
create or replace function hisdb.mod(a bigint, b bigint) returns bigint
language sql immutable as $$ select case when b = 0 then a else pg_catalog.mod(a, b) end $$;
create or replace function hisdb.mod(a integer, b integer) returns integer
language sql immutable as $$ select case when b = 0 then a else pg_catalog.mod(a, b) end $$;
create or replace function hisdb.mod(a text, b numeric) returns numeric
language sql immutable as $$ select hisdb.mod(hisdb.ora_num(a), b) $$;

create or replace function hisdb.sign(x text) returns numeric
language sql immutable as $$ select pg_catalog.sign(hisdb.ora_num(x)) $$;
create or replace function hisdb.ceil(x text) returns numeric
language sql immutable as $$ select pg_catalog.ceil(hisdb.ora_num(x)) $$;
create or replace function hisdb.floor(x text) returns numeric
language sql immutable as $$ select pg_catalog.floor(hisdb.ora_num(x)) $$;

-- greatest / least are grammar in PostgreSQL (NULLs skipped there); these
-- return NULL when any argument is NULL, as Oracle does
create or replace function hisdb.ora_greatest(variadic v numeric[]) returns numeric
language sql immutable as $$ select case when array_position(v, null) is null then (select max(x) from unnest(v) x) end $$;
create or replace function hisdb.ora_greatest(variadic v text[]) returns text
language sql immutable as $$ select case when array_position(v, null) is null and array_position(v, '') is null then (select max(x collate "C") from unnest(v) x) end $$;
create or replace function hisdb.ora_least(variadic v numeric[]) returns numeric
language sql immutable as $$ select case when array_position(v, null) is null then (select min(x) from unnest(v) x) end $$;
create or replace function hisdb.ora_least(variadic v text[]) returns text
language sql immutable as $$ select case when array_position(v, null) is null and array_position(v, '') is null then (select min(x collate "C") from unnest(v) x) end $$;

-- ---------------------------------------------------------------- characters
create or replace function hisdb.length(s text) returns integer
language sql immutable as $$ select pg_catalog.length(nullif(s, '')) $$;
create or replace function hisdb.length(n numeric) returns integer
language sql immutable as $$ select pg_catalog.length(hisdb.ora_numtext(n)) $$;

-- Oracle's substr: position 0 is 1, negative counts from the end, a length
-- below 1 gives NULL
create or replace function hisdb.substr(s text, p integer, n integer default null) returns text
language sql immutable as $$
  select case
    when s is null or s = '' or p is null then null
    when p < 0 and -p > pg_catalog.length(s) then null
    when p > pg_catalog.length(s) then null
    when n is not null and n < 1 then null
    else nullif(pg_catalog.substr(s, case when p = 0 then 1 when p < 0 then pg_catalog.length(s) + p + 1 else p end,
                                   coalesce(n, pg_catalog.length(s))), '')
  end
$$;
create or replace function hisdb.substr(s text, p numeric, n numeric default null) returns text
language sql immutable as $$ select hisdb.substr(s, pg_catalog.trunc(p)::int, pg_catalog.trunc(n)::int) $$;
create or replace function hisdb.substr(s numeric, p integer, n integer default null) returns text
language sql immutable as $$ select hisdb.substr(hisdb.ora_numtext(s), p, n) $$;

create or replace function hisdb.instr(s text, sub text, pos integer default 1, occ integer default 1) returns integer
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare n integer; m integer; p integer; found integer := 0;
begin
  if s is null or s = '' or sub is null or sub = '' or pos is null or occ is null then return null; end if;
  if occ <= 0 then raise exception 'ORA-01428: argument ''%'' is out of range', occ; end if;
  if pos = 0 then return 0; end if;
  n := length(s); m := length(sub);
  if pos > 0 then
    p := pos;
    while p + m - 1 <= n loop
      if substr(s, p, m) = sub then found := found + 1; if found = occ then return p; end if; end if;
      p := p + 1;
    end loop;
  else
    p := n + pos + 1;
    while p >= 1 loop
      if p + m - 1 <= n and substr(s, p, m) = sub then found := found + 1; if found = occ then return p; end if; end if;
      p := p - 1;
    end loop;
  end if;
  return 0;
end $$;
create or replace function hisdb.instr(s text, sub text, pos numeric, occ numeric default 1) returns integer
language sql immutable as $$ select hisdb.instr(s, sub, pg_catalog.trunc(pos)::int, pg_catalog.trunc(occ)::int) $$;
create or replace function hisdb.instr(s numeric, sub text, pos integer default 1, occ integer default 1) returns integer
language sql immutable as $$ select hisdb.instr(hisdb.ora_numtext(s), sub, pos, occ) $$;

-- GBK width of one character: 1 for ASCII and for characters GBK lacks
-- (they become one '?'), else 2
create or replace function hisdb.ora_gbk_width(ch text) returns integer
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
begin
  if ascii(ch) < 128 then return 1; end if;
  return case when octet_length(convert_to(ch, 'GBK')) >= 2 then 2 else 1 end;
exception when others then
  return 1;
end $$;

-- GBK byte widths of each character of s
create or replace function hisdb.ora_gbk_widths(s text) returns integer[]
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare w integer[] := '{}'; i integer;
begin
  if s ~ '^[[:ascii:]]*$' then return array_fill(1, array[length(s)]); end if;
  for i in 1 .. length(s) loop
    w := w || hisdb.ora_gbk_width(substr(s, i, 1));
  end loop;
  return w;
end $$;

create or replace function hisdb.lengthb(s text) returns integer
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
begin
  if s is null or s = '' then return null; end if;
  return octet_length(convert_to(s, 'GBK'));
exception when others then
  return (select sum(x)::int from unnest(hisdb.ora_gbk_widths(s)) x);
end $$;
create or replace function hisdb.lengthb(n numeric) returns integer
language sql immutable as $$ select pg_catalog.length(hisdb.ora_numtext(n)) $$;

-- substrb: GBK byte positions; a character cut by the start or the end
-- becomes a blank, as Oracle does
create or replace function hisdb.substrb(s text, p integer, n integer default null) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare w integer[]; total integer := 0; b0 integer; b1 integer; cb integer := 0; ce integer; i integer; out text := '';
begin
  if s is null or s = '' or p is null then return null; end if;
  w := hisdb.ora_gbk_widths(s);
  total := (select coalesce(sum(x), 0) from unnest(w) x);
  if p = 0 then p := 1; end if;
  if p < 0 then p := total + p + 1; end if;
  if p < 1 or p > total then return null; end if;
  if n is not null and n < 1 then return null; end if;
  b0 := p - 1;
  b1 := b0 + least(total - p + 1, coalesce(n, total));
  for i in 1 .. length(s) loop
    ce := cb + w[i];
    if not (ce <= b0 or cb >= b1) then
      if cb >= b0 and ce <= b1 then out := out || substr(s, i, 1);
      else out := out || repeat(' ', least(ce, b1) - greatest(cb, b0));
      end if;
    end if;
    cb := ce;
  end loop;
  return nullif(out, '');
end $$;
create or replace function hisdb.substrb(s text, p numeric, n numeric default null) returns text
language sql immutable as $$ select hisdb.substrb(s, pg_catalog.trunc(p)::int, pg_catalog.trunc(n)::int) $$;
create or replace function hisdb.substrb(s numeric, p integer, n integer default null) returns text
language sql immutable as $$ select hisdb.substrb(hisdb.ora_numtext(s), p, n) $$;

-- instrb: the character search of instr, positions as GBK bytes
create or replace function hisdb.instrb(s text, sub text, pos integer default 1, occ integer default 1) returns integer
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare w integer[]; off integer[] := '{0}'; total integer; cpos integer; c integer; r integer; i integer;
begin
  if s is null or s = '' or sub is null or sub = '' or pos is null or occ is null then return null; end if;
  if occ <= 0 then raise exception 'ORA-01428: argument ''%'' is out of range', occ; end if;
  if pos = 0 then return 0; end if;
  w := hisdb.ora_gbk_widths(s);
  for i in 1 .. length(s) loop off := off || (off[i] + w[i]); end loop;
  total := off[length(s) + 1];
  if pos > 0 then
    if pos > total then return 0; end if;
    cpos := 1;
    while off[cpos] < pos - 1 loop cpos := cpos + 1; end loop;
  else
    if total + pos < 0 then return 0; end if;
    c := 0;
    while c + 1 <= length(s) and off[c + 2] <= total + pos loop c := c + 1; end loop;
    cpos := c - length(s);
  end if;
  r := hisdb.instr(s, sub, cpos, occ);
  return case when r = 0 then 0 else off[r] + 1 end;
end $$;
create or replace function hisdb.instrb(s text, sub text, pos numeric, occ numeric default 1) returns integer
language sql immutable as $$ select hisdb.instrb(s, sub, pg_catalog.trunc(pos)::int, pg_catalog.trunc(occ)::int) $$;

-- lpad / rpad: the width in GBK bytes (a CJK character counts 2); longer text is cut
create or replace function hisdb.ora_pad(s text, n integer, pad text, to_left boolean) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare w integer := 0; cw integer; body text := ''; fill text := ''; i integer; k integer := 0; ch text;
begin
  if s is null or s = '' or n is null or pad is null or pad = '' then return null; end if;
  if n <= 0 then return null; end if;
  for i in 1 .. length(s) loop
    ch := substr(s, i, 1);
    cw := hisdb.ora_gbk_width(ch);
    if w + cw > n then
      if w < n then body := body || ' '; w := w + 1; end if;
      exit;
    end if;
    body := body || ch;
    w := w + cw;
  end loop;
  if w >= n then return body; end if;
  while w < n loop
    ch := substr(pad, k % length(pad) + 1, 1);
    k := k + 1;
    cw := hisdb.ora_gbk_width(ch);
    if w + cw > n then fill := fill || ' '; w := w + 1; continue; end if;
    fill := fill || ch;
    w := w + cw;
  end loop;
  return case when to_left then fill || body else body || fill end;
end $$;
create or replace function hisdb.lpad(s text, n integer) returns text
language sql immutable as $$ select hisdb.ora_pad(s, n, ' ', true) $$;
create or replace function hisdb.lpad(s text, n integer, pad text) returns text
language sql immutable as $$ select hisdb.ora_pad(s, n, pad, true) $$;
create or replace function hisdb.rpad(s text, n integer) returns text
language sql immutable as $$ select hisdb.ora_pad(s, n, ' ', false) $$;
create or replace function hisdb.rpad(s text, n integer, pad text) returns text
language sql immutable as $$ select hisdb.ora_pad(s, n, pad, false) $$;
create or replace function hisdb.lpad(s numeric, n integer, pad text default ' ') returns text
language sql immutable as $$ select hisdb.ora_pad(hisdb.ora_numtext(s), n, pad, true) $$;
create or replace function hisdb.rpad(s numeric, n integer, pad text default ' ') returns text
language sql immutable as $$ select hisdb.ora_pad(hisdb.ora_numtext(s), n, pad, false) $$;
create or replace function hisdb.lpad(s text, n numeric, pad text default ' ') returns text
language sql immutable as $$ select hisdb.ora_pad(s, pg_catalog.trunc(n)::int, pad, true) $$;
create or replace function hisdb.rpad(s text, n numeric, pad text default ' ') returns text
language sql immutable as $$ select hisdb.ora_pad(s, pg_catalog.trunc(n)::int, pad, false) $$;
create or replace function hisdb.lpad(s numeric, n integer, pad numeric) returns text
language sql immutable as $$ select hisdb.ora_pad(hisdb.ora_numtext(s), n, hisdb.ora_numtext(pad), true) $$;

-- trims: '' is NULL (trim(x) itself is grammar: the translator's ora_trim)
create or replace function hisdb.ltrim(s text) returns text
language sql immutable as $$ select nullif(pg_catalog.ltrim(s, ' '), '') $$;
create or replace function hisdb.ltrim(s text, set text) returns text
language sql immutable as $$ select nullif(pg_catalog.ltrim(s, set), '') $$;
create or replace function hisdb.rtrim(s text) returns text
language sql immutable as $$ select nullif(pg_catalog.rtrim(s, ' '), '') $$;
create or replace function hisdb.rtrim(s text, set text) returns text
language sql immutable as $$ select nullif(pg_catalog.rtrim(s, set), '') $$;
create or replace function hisdb.ora_trim(s text) returns text
language sql immutable as $$ select nullif(pg_catalog.btrim(s, ' '), '') $$;
create or replace function hisdb.ora_trim(n numeric) returns text
language sql immutable as $$ select hisdb.ora_numtext(n) $$;

-- replace(s, x): x removed; a NULL replacement removes too
create or replace function hisdb.replace(s text, x text) returns text
language sql immutable as $$ select case when nullif(x, '') is null then nullif(s, '') else nullif(pg_catalog.replace(s, x, ''), '') end $$;
create or replace function hisdb.replace(s text, x text, r text) returns text
language sql immutable as $$ select case when nullif(x, '') is null then nullif(s, '') else nullif(pg_catalog.replace(s, x, coalesce(r, '')), '') end $$;

-- chr / ascii by GBK codes
create or replace function hisdb.chr(code integer) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
begin
  if code is null then return null; end if;
  if code < 128 then return pg_catalog.chr(code); end if;
  return convert_from(decode(lpad(to_hex(code & 65535), 4, '0'), 'hex'), 'GBK');
exception when others then
  return pg_catalog.chr(code);
end $$;
create or replace function hisdb.chr(code numeric) returns text
language sql immutable as $$ select hisdb.chr(pg_catalog.trunc(code)::int) $$;
create or replace function hisdb.ascii(s text) returns integer
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare b bytea; v integer := 0; i integer;
begin
  if s is null or s = '' then return null; end if;
  b := convert_to(substr(s, 1, 1), 'GBK');
  for i in 0 .. length(b) - 1 loop v := v * 256 + get_byte(b, i); end loop;
  return v;
exception when others then
  return pg_catalog.ascii(s);
end $$;

-- ---------------------------------------------------------------- months
create or replace function hisdb.add_months(d text, n numeric) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t timestamp; last boolean; m integer; r timestamp;
begin
  if d is null or d = '' or n is null then return null; end if;
  t := hisdb.ora_need_date(d);
  last := t::date = (date_trunc('month', t) + interval '1 month' - interval '1 day')::date;
  r := t + make_interval(months => trunc(n)::int);  -- PostgreSQL clamps to the month's end
  if last then r := date_trunc('month', r) + interval '1 month' - interval '1 day' + (t - date_trunc('day', t)); end if;
  return hisdb.ora_date_text(r);
end $$;
create or replace function hisdb.add_months(d text, n text) returns text
language sql immutable as $$ select hisdb.add_months(d, hisdb.ora_num(n)) $$;

create or replace function hisdb.months_between(a text, b text) returns numeric
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare ta timestamp; tb timestamp; months integer; lasta boolean; lastb boolean;
begin
  if a is null or a = '' or b is null or b = '' then return null; end if;
  ta := hisdb.ora_need_date(a); tb := hisdb.ora_need_date(b);
  months := (extract(year from ta) - extract(year from tb)) * 12 + extract(month from ta) - extract(month from tb);
  lasta := ta::date = (date_trunc('month', ta) + interval '1 month' - interval '1 day')::date;
  lastb := tb::date = (date_trunc('month', tb) + interval '1 month' - interval '1 day')::date;
  if extract(day from ta) = extract(day from tb) or (lasta and lastb) then return months; end if;
  return months + ((extract(day from ta) * 86400 + extract(epoch from ta::time))
                 - (extract(day from tb) * 86400 + extract(epoch from tb::time))) / (31 * 86400.0);
end $$;

create or replace function hisdb.last_day(d text) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t timestamp;
begin
  if d is null or d = '' then return null; end if;
  t := hisdb.ora_need_date(d);
  return hisdb.ora_date_text(date_trunc('month', t) + interval '1 month' - interval '1 day' + (t - date_trunc('day', t)));
end $$;

-- ---------------------------------------------------------------- session, aggregates
-- sys_context('USERENV', ...): TERMINAL is the machine the host registered
-- this session for (its HISDB_SESSION row), else the setting hisdb.terminal,
-- else the client's address
create or replace function hisdb.sys_context(ns text, param text, len integer default 256) returns text
language plpgsql stable set search_path = pg_catalog, hisdb as $$
declare p text := upper(param); term text;
begin
  if ns is null or param is null or upper(ns) <> 'USERENV' then return null; end if;
  if p in ('TERMINAL', 'HOST') and to_regclass('public.hisdb_session') is not null then
    execute 'select TERMINAL from public.HISDB_SESSION where BACKEND_PID = pg_backend_pid() order by SID000 desc limit 1' into term;
  end if;
  term := coalesce(nullif(term, ''), nullif(current_setting('hisdb.terminal', true), ''), host(inet_client_addr()), 'localhost');
  return case
    when p = 'TERMINAL' then term
    when p = 'HOST' then coalesce(nullif(current_setting('hisdb.host', true), ''), term)
    when p = 'IP_ADDRESS' then coalesce(host(inet_client_addr()), '127.0.0.1')
    when p = 'OS_USER' then coalesce(nullif(current_setting('hisdb.os_user', true), ''), session_user::text)
    when p in ('SESSION_USER', 'CURRENT_USER', 'CURRENT_SCHEMA') then 'HIS'
    when p in ('DB_NAME', 'INSTANCE_NAME') then 'HISDB'
    when p in ('SESSIONID', 'SID') then pg_backend_pid()::text
    when p = 'LANGUAGE' then 'SIMPLIFIED CHINESE_CHINA.ZHS16GBK'
    when p = 'MODULE' then nullif(current_setting('application_name', true), '')
  end;
end $$;

-- wm_concat: comma-joined non-null values, NULL when there are none
create or replace function hisdb.ora_wm_concat_step(acc text, v text) returns text
language sql immutable as $$ select case when nullif(v, '') is null then acc when acc is null then v else acc || ',' || v end $$;
drop aggregate if exists hisdb.wm_concat(text);
create aggregate hisdb.wm_concat(text) (sfunc = hisdb.ora_wm_concat_step, stype = text);
drop aggregate if exists hisdb.wm_concat(numeric);
create or replace function hisdb.ora_wm_concat_step(acc text, v numeric) returns text
language sql immutable as $$ select hisdb.ora_wm_concat_step(acc, hisdb.ora_numtext(v)) $$;
create aggregate hisdb.wm_concat(numeric) (sfunc = hisdb.ora_wm_concat_step, stype = text);
)SQL";

}  // namespace sql
}  // namespace server
}  // namespace hisdb
