// The server's Oracle-compatible function library, part one: value helpers
// (numbers as Oracle prints them, date texts), the clock, sequences, ||,
// nvl, nvl2 and decode. PostgreSQL SQL in schema hisdb; bodies call the
// built-ins they mean as pg_catalog.x, since the hospital database's
// search_path puts hisdb first.
#include "server_sql.h"

namespace hisdb {
namespace server {
namespace sql {

// SQL text that creates the hisdb schema before defining functions in it. Dates travel as
// 'YYYY-MM-DD HH24:MI:SS' text, so date arithmetic parses both operands and treats an operand as a
// date only when ora_parse_date accepts it. ora_numtext rounds to 15 significant digits: for
// 123.456789, floor(log) is 2, so 15 - 3 = 12 decimals are kept; zero takes 14. ora_parse_date
// checks the day against the month's last day, found as the first of the month plus one month
// minus one day, so day 30 in a 28-day month gives NULL rather than an error. Day counts become
// seconds: 0.5 days is 43200 seconds.
const char *const kValues = R"SQL(
create schema if not exists hisdb;

-- ---------------------------------------------------------------- values
-- Oracle has no empty text: '' reads as NULL everywhere below.
create or replace function hisdb.ora_num(s text) returns numeric
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t text := btrim(s, ' ');
begin
  if t is null or t = '' then return null; end if;
  if t !~ '^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$' then
    raise exception 'ORA-01722: invalid number' using errcode = '22P02';
  end if;
  return trim_scale(t::numeric);
end $$;

-- A number as Oracle prints it without a format: 2, 0.5 -> ".5", -0.25 -> "-.25".
create or replace function hisdb.ora_numtext(n numeric) returns text
language sql immutable as $$
  select case when n is null then null
              else regexp_replace(trim_scale(pg_catalog.round(n, least(40, greatest(0, 15 - coalesce(floor(log(abs(nullif(n, 0))))::int + 1, 1)))))::text,
                                  '^(-?)0\.', '\1.') end
$$;

create or replace function hisdb.ora_numtext(n double precision) returns text
language sql immutable as $$ select hisdb.ora_numtext(n::numeric) $$;

-- "yyyy-MM-dd[ HH:mm[:ss[.fff]]]" (also '/' or 'T'); with compact also
-- "yyyyMMdd". NULL when the text is no date.
create or replace function hisdb.ora_parse_date(s text, compact boolean default false) returns timestamp
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare m text[]; y int; mo int; d int; h int := 0; mi int := 0; se int := 0;
begin
  if s is null then return null; end if;
  s := btrim(s);
  if compact and s ~ '^[0-9]{8}$' then
    y := substr(s, 1, 4)::int; mo := substr(s, 5, 2)::int; d := substr(s, 7, 2)::int;
  else
    m := regexp_match(s, '^([0-9]{4})([-/])([0-9]{2})\2([0-9]{2})(?:[ T]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\..*)?)?)?$');
    if m is null then return null; end if;
    y := m[1]::int; mo := m[3]::int; d := m[4]::int;
    h := coalesce(m[5]::int, 0); mi := coalesce(m[6]::int, 0); se := coalesce(m[7]::int, 0);
  end if;
  if mo < 1 or mo > 12 or d < 1 or h > 23 or mi > 59 or se > 59
     or d > extract(day from (make_date(y, mo, 1) + interval '1 month' - interval '1 day')) then
    return null;
  end if;
  return make_timestamp(y, mo, d, h, mi, se);
end $$;

create or replace function hisdb.ora_date_text(t timestamp) returns text
language sql immutable as $$ select pg_catalog.to_char(t, 'YYYY-MM-DD HH24:MI:SS') $$;

-- a date argument, or ORA-01858
create or replace function hisdb.ora_need_date(s text) returns timestamp
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t timestamp := hisdb.ora_parse_date(s);
begin
  if t is null and s is not null and s <> '' then
    raise exception 'ORA-01858: a non-numeric character was found where a numeric was expected (not a date: %)', s;
  end if;
  return t;
end $$;

-- ---------------------------------------------------------------- clock, sequences
-- The database clock: the session setting hisdb.fixed_now when set (tests), else local time.
create or replace function hisdb.ora_sysdate() returns text
language sql stable as $$
  select coalesce(nullif(current_setting('hisdb.fixed_now', true), ''), pg_catalog.to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS'))
$$;

-- the server's own sequences, named as the Oracle ones; one the schema
-- does not list is created on first use, starting at 1
create or replace function hisdb.ora_nextval(name text) returns bigint
language plpgsql volatile set search_path = pg_catalog, hisdb as $$
begin
  if to_regclass('public.' || lower(name)) is null then
    execute format('create sequence if not exists public.%I', lower(name));
  end if;
  return nextval(('public.' || lower(name))::regclass);
end $$;

create or replace function hisdb.ora_currval(name text) returns bigint
language plpgsql volatile set search_path = pg_catalog, hisdb as $$
begin
  return currval(('public.' || lower(name))::regclass);
exception when object_not_in_prerequisite_state or undefined_table then
  raise exception 'ORA-08002: sequence %.CURRVAL is not yet defined in this session', upper(name);
end $$;

-- a + b where either may be a date text: date + days (either order) is a
-- date, numbers add; date + date is refused
create or replace function hisdb.ora_date_add(a text, b text) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare ta timestamp; tb timestamp;
begin
  if a is null or a = '' or b is null or b = '' then return null; end if;
  ta := hisdb.ora_parse_date(a); tb := hisdb.ora_parse_date(b);
  if ta is not null and tb is not null then raise exception 'ORA-00975: date + date not allowed'; end if;
  if ta is not null then return hisdb.ora_date_text(ta + make_interval(secs => pg_catalog.round(hisdb.ora_num(b) * 86400))); end if;
  if tb is not null then return hisdb.ora_date_text(tb + make_interval(secs => pg_catalog.round(hisdb.ora_num(a) * 86400))); end if;
  return hisdb.ora_numtext(hisdb.ora_num(a) + hisdb.ora_num(b));
end $$;
create or replace function hisdb.ora_date_add(a text, days numeric) returns text
language sql immutable as $$ select hisdb.ora_date_add(a, hisdb.ora_numtext(days)) $$;
create or replace function hisdb.ora_date_add(days numeric, b text) returns text
language sql immutable as $$ select hisdb.ora_date_add(hisdb.ora_numtext(days), b) $$;
create or replace function hisdb.ora_date_add(a numeric, b numeric) returns numeric
language sql immutable as $$ select a + b $$;

-- a - b: date - date is the days between them (with the fraction of a
-- day), date - days a date, numbers subtract. The text forms answer a
-- number; date - days is the (text, numeric) form.
create or replace function hisdb.ora_date_sub(a text, b text) returns numeric
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare ta timestamp; tb timestamp;
begin
  if a is null or a = '' or b is null or b = '' then return null; end if;
  ta := hisdb.ora_parse_date(a); tb := hisdb.ora_parse_date(b);
  if ta is not null and tb is not null then
    return trim_scale(extract(epoch from ta - tb) / 86400);
  end if;
  if ta is not null or tb is not null then
    raise exception 'ORA-00932: inconsistent datatypes: expected NUMBER got DATE';
  end if;
  return hisdb.ora_num(a) - hisdb.ora_num(b);
end $$;
create or replace function hisdb.ora_date_sub(a text, days numeric) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare ta timestamp;
begin
  if a is null or a = '' or days is null then return null; end if;
  ta := hisdb.ora_parse_date(a);
  if ta is null then return hisdb.ora_numtext(hisdb.ora_num(a) - days); end if;
  return hisdb.ora_date_text(ta - make_interval(secs => round(days * 86400)));
end $$;
create or replace function hisdb.ora_date_sub(a numeric, b text) returns numeric
language sql immutable as $$ select hisdb.ora_date_sub(hisdb.ora_numtext(a), b) $$;
create or replace function hisdb.ora_date_sub(a numeric, b numeric) returns numeric
language sql immutable as $$ select a - b $$;

-- ---------------------------------------------------------------- concatenation
create or replace function hisdb.ora_concat(variadic parts text[]) returns text
language sql immutable as $$ select nullif(array_to_string(parts, ''), '') $$;
create or replace function hisdb.ora_concat(a text, b text) returns text
language sql immutable as $$ select nullif(concat(a, b), '') $$;
create or replace function hisdb.ora_concat(a text, b numeric) returns text
language sql immutable as $$ select nullif(concat(a, hisdb.ora_numtext(b)), '') $$;
create or replace function hisdb.ora_concat(a numeric, b text) returns text
language sql immutable as $$ select nullif(concat(hisdb.ora_numtext(a), b), '') $$;
create or replace function hisdb.ora_concat(a numeric, b numeric) returns text
language sql immutable as $$ select concat(hisdb.ora_numtext(a), hisdb.ora_numtext(b)) $$;

-- ---------------------------------------------------------------- nvl, nvl2, decode
-- Oracle converts the second argument to the type of the first.
create or replace function hisdb.nvl(a text, b text) returns text
language sql immutable as $$ select coalesce(nullif(a, ''), nullif(b, '')) $$;
create or replace function hisdb.nvl(a numeric, b numeric) returns numeric
language sql immutable as $$ select coalesce(a, b) $$;
create or replace function hisdb.nvl(a bigint, b bigint) returns bigint
language sql immutable as $$ select coalesce(a, b) $$;
create or replace function hisdb.nvl(a text, b numeric) returns text
language sql immutable as $$ select coalesce(nullif(a, ''), hisdb.ora_numtext(b)) $$;
create or replace function hisdb.nvl(a numeric, b text) returns numeric
language sql immutable as $$ select coalesce(a, hisdb.ora_num(b)) $$;
create or replace function hisdb.nvl(a anyelement, b anyelement) returns anyelement
language sql immutable as $$ select coalesce(a, b) $$;

create or replace function hisdb.nvl2(a text, b text, c text) returns text
language sql immutable as $$ select case when nullif(a, '') is null then nullif(c, '') else nullif(b, '') end $$;
create or replace function hisdb.nvl2(a numeric, b text, c text) returns text
language sql immutable as $$ select case when a is null then nullif(c, '') else nullif(b, '') end $$;
create or replace function hisdb.nvl2(a text, b numeric, c numeric) returns numeric
language sql immutable as $$ select case when nullif(a, '') is null then c else b end $$;
create or replace function hisdb.nvl2(a numeric, b numeric, c numeric) returns numeric
language sql immutable as $$ select case when a is null then c else b end $$;
create or replace function hisdb.nvl2(a text, b text, c numeric) returns text
language sql immutable as $$ select case when nullif(a, '') is null then hisdb.ora_numtext(c) else nullif(b, '') end $$;
create or replace function hisdb.nvl2(a text, b numeric, c text) returns text
language sql immutable as $$ select case when nullif(a, '') is null then nullif(c, '') else hisdb.ora_numtext(b) end $$;
)SQL";

}  // namespace sql
}  // namespace server
}  // namespace hisdb
