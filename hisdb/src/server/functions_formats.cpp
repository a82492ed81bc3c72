// The server's function library, part two: decode's comparison, to_char,
// to_number and to_date with Oracle's format models over date texts.
#include "server_sql.h"

namespace hisdb {
namespace server {
namespace sql {

// Holds one SQL script, joined into functionLibraryScripts, that defines decode's comparison,
// to_char, to_number and to_date in the hisdb schema. ora_decode_index scans the searches in
// order, treating '' as NULL so that NULL matches NULL, and compares through ora_equal, which goes
// numeric only when a side is flagged numeric and both texts read as numbers. With three searches
// and a default, no match returns 4. to_char uses a number model when ora_is_number_format accepts
// it; otherwise it parses the text as a date and translates the model with ora_date_format.
// to_date walks model and input together: RR '49' gives 2049 and '50' gives 1950.
const char *const kFormats = R"SQL(
-- ---------------------------------------------------------------- decode
-- Oracle's equality of two non-null values: numerically when either side is
-- a number and the other reads as one, else as text.
create or replace function hisdb.ora_equal(a text, a_num boolean, b text, b_num boolean) returns boolean
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare re constant text := '^\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*$';
begin
  if (a_num or b_num) and a ~ re and b ~ re then
    return btrim(a)::numeric = btrim(b)::numeric;
  end if;
  return a = b;
end $$;

-- Which result decode picks: the 1-based index into results (the default
-- last), 0 for none.
create or replace function hisdb.ora_decode_index(e text, e_num boolean, searches text[], s_num boolean, has_default boolean)
returns integer language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare i integer; s text;
begin
  e := nullif(e, '');
  for i in 1 .. coalesce(array_length(searches, 1), 0) loop
    s := nullif(searches[i], '');
    if (e is null and s is null) or (e is not null and s is not null and hisdb.ora_equal(e, e_num, s, s_num)) then
      return i;
    end if;
  end loop;
  return case when has_default then coalesce(array_length(searches, 1), 0) + 1 else 0 end;
end $$;

-- ---------------------------------------------------------------- date formats
-- Splits an Oracle date format model into a PostgreSQL one: elements upper
-- case, FM dropped (every element here has a fixed width), quoted text and
-- punctuation kept as literals. NULL for an unknown element.
create or replace function hisdb.ora_date_format(fmt text) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare
  els constant text[] := array['SSSSS','MONTH','YYYY','RRRR','HH24','HH12','A.M.','P.M.','YYY','MON','DDD','DAY',
                               'YY','RR','MM','DD','DY','HH','MI','SS','AM','PM','FM','WW','Y','D','Q','W'];
  i integer := 1; n integer := length(fmt); c text; e text; j integer; out text := ''; found boolean;
begin
  while i <= n loop
    c := substr(fmt, i, 1);
    if c = '"' then
      j := strpos(substr(fmt, i + 1), '"');
      if j = 0 then return null; end if;
      out := out || '"' || replace(substr(fmt, i + 1, j - 1), '\', '\\') || '"';
      i := i + j + 1;
      continue;
    end if;
    if c !~ '[[:alpha:]]' then
      out := out || '"' || case when c = '\' then '\\' else c end || '"';
      i := i + 1;
      continue;
    end if;
    found := false;
    foreach e in array els loop
      if upper(substr(fmt, i, length(e))) = e then
        out := out || case e when 'RRRR' then 'YYYY' when 'RR' then 'YY' when 'FM' then '' when 'HH' then 'HH12' else e end;
        i := i + length(e);
        found := true;
        exit;
      end if;
    end loop;
    if not found then return null; end if;
  end loop;
  return out;
end $$;

-- A number format model: FM, then only 9, 0, '.', 'D', ',' and 'G'.
create or replace function hisdb.ora_is_number_format(fmt text) returns boolean
language sql immutable as $$
  select regexp_replace(fmt, '^[Ff][Mm]', '') ~ '^[90.,DdGg]+$' and regexp_replace(fmt, '^[Ff][Mm]', '') ~ '[90]'
$$;

create or replace function hisdb.to_char(x text) returns text
language sql immutable as $$ select nullif(x, '') $$;
create or replace function hisdb.to_char(x numeric) returns text
language sql immutable as $$ select hisdb.ora_numtext(x) $$;
create or replace function hisdb.to_char(x double precision) returns text
language sql immutable as $$ select hisdb.ora_numtext(x) $$;
create or replace function hisdb.to_char(x bigint) returns text
language sql immutable as $$ select x::text $$;
create or replace function hisdb.to_char(x integer) returns text
language sql immutable as $$ select x::text $$;

create or replace function hisdb.to_char(x numeric, fmt text) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
begin
  if x is null or fmt is null or fmt = '' then return null; end if;
  if not hisdb.ora_is_number_format(fmt) then
    raise exception 'ORA-01722: invalid number (% is not a date for format %)', hisdb.ora_numtext(x), fmt;
  end if;
  return pg_catalog.to_char(x, fmt);
end $$;
create or replace function hisdb.to_char(x double precision, fmt text) returns text
language sql immutable as $$ select hisdb.to_char(x::numeric, fmt) $$;
create or replace function hisdb.to_char(x bigint, fmt text) returns text
language sql immutable as $$ select hisdb.to_char(x::numeric, fmt) $$;
create or replace function hisdb.to_char(x integer, fmt text) returns text
language sql immutable as $$ select hisdb.to_char(x::numeric, fmt) $$;

create or replace function hisdb.to_char(x text, fmt text) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t timestamp; f text;
begin
  if x is null or x = '' or fmt is null or fmt = '' then return null; end if;
  if hisdb.ora_is_number_format(fmt) then
    return hisdb.to_char(hisdb.ora_num(x), fmt);
  end if;
  t := hisdb.ora_parse_date(x, true);
  if t is null then
    raise exception 'ORA-01722: invalid number (% is not a date for format %)', x, fmt;
  end if;
  f := hisdb.ora_date_format(fmt);
  if f is null then
    raise exception 'ORA-01821: date format not recognized: %', fmt;
  end if;
  return nullif(pg_catalog.to_char(t, f), '');
end $$;
create or replace function hisdb.to_char(x timestamp, fmt text) returns text
language sql immutable as $$ select hisdb.to_char(hisdb.ora_date_text(x), fmt) $$;

create or replace function hisdb.to_number(x text) returns numeric
language sql immutable as $$ select hisdb.ora_num(x) $$;
create or replace function hisdb.to_number(x text, fmt text) returns numeric
language sql immutable as $$ select hisdb.ora_num(replace(x, ',', '')) $$;
create or replace function hisdb.to_number(x numeric) returns numeric
language sql immutable as $$ select x $$;
create or replace function hisdb.to_number(x numeric, fmt text) returns numeric
language sql immutable as $$ select x $$;

-- to_date: text by a format model (year and month default to the current
-- ones, the day to 1), or without one the plain forms ora_parse_date reads.
create or replace function hisdb.to_date(s text, fmt text) returns text
language plpgsql stable set search_path = pg_catalog, hisdb as $$
declare
  els constant text[] := array['MONTH','YYYY','RRRR','HH24','HH12','MON','YY','RR','MM','DD','HH','MI','SS','AM','PM','FM'];
  y integer := extract(year from current_date); mo integer := extract(month from current_date); d integer := 1;
  h integer := 0; mi integer := 0; se integer := 0; pm boolean := false; ampm boolean := false;
  i integer := 1; pos integer := 1; n integer; c text; e text; j integer; v text; found boolean; k integer;
  months constant text[] := array['JANUARY','FEBRUARY','MARCH','APRIL','MAY','JUNE','JULY','AUGUST','SEPTEMBER','OCTOBER','NOVEMBER','DECEMBER'];
begin
  if s is null or s = '' then return null; end if;
  if fmt is null or fmt = '' then return hisdb.to_date(s); end if;
  n := length(fmt);
  while i <= n loop
    c := substr(fmt, i, 1);
    if c = '"' then
      j := strpos(substr(fmt, i + 1), '"');
      i := i + (case when j = 0 then n else j + 1 end);
      if substr(s, pos, 1) ~ '[^[:alnum:]]' then pos := pos + 1; end if;
      continue;
    end if;
    if c !~ '[[:alpha:]]' then
      -- punctuation matches any punctuation (or none)
      if substr(s, pos, 1) ~ '[^[:alnum:]]' then pos := pos + 1; end if;
      i := i + 1;
      continue;
    end if;
    found := false;
    foreach e in array els loop
      if upper(substr(fmt, i, length(e))) = e then found := true; exit; end if;
    end loop;
    if not found then
      raise exception 'ORA-01861: literal does not match format string (%)', s;
    end if;
    i := i + length(e);
    if e = 'FM' then continue; end if;
    while substr(s, pos, 1) = ' ' loop pos := pos + 1; end loop;
    if e in ('MON', 'MONTH') then
      found := false;
      for k in 1 .. 12 loop
        v := case when e = 'MON' then left(months[k], 3) else months[k] end;
        if upper(substr(s, pos, length(v))) = v then mo := k; pos := pos + length(v); found := true; exit; end if;
      end loop;
      if not found then raise exception 'ORA-01861: literal does not match format string (%)', s; end if;
      continue;
    end if;
    if e in ('AM', 'PM') then
      ampm := true;
      pm := upper(substr(s, pos, 2)) = 'PM';
      pos := pos + 2;
      continue;
    end if;
    v := substring(substr(s, pos) from ('^[0-9]{1,' || case when e in ('YYYY', 'RRRR') then 4 else 2 end || '}'));
    if v is null then raise exception 'ORA-01861: literal does not match format string (%)', s; end if;
    pos := pos + length(v);
    case e
      when 'YYYY', 'RRRR' then y := v::int;
      when 'YY' then y := 2000 + v::int;
      when 'RR' then y := case when v::int >= 50 then 1900 else 2000 end + v::int;
      when 'MM' then mo := v::int;
      when 'DD' then d := v::int;
      when 'HH24', 'HH', 'HH12' then h := v::int;
      when 'MI' then mi := v::int;
      when 'SS' then se := v::int;
    end case;
  end loop;
  if ampm and pm and h < 12 then h := h + 12; end if;
  if btrim(substr(s, pos)) <> '' or mo < 1 or mo > 12 or d < 1 or h > 23 or mi > 59 or se > 59
     or d > extract(day from (make_date(y, mo, 1) + interval '1 month' - interval '1 day')) then
    raise exception 'ORA-01861: literal does not match format string (%)', s;
  end if;
  return hisdb.ora_date_text(make_timestamp(y, mo, d, h, mi, se));
end $$;

create or replace function hisdb.to_date(s text) returns text
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t timestamp;
begin
  if s is null or s = '' then return null; end if;
  t := hisdb.ora_parse_date(s, true);
  if t is null then raise exception 'ORA-01861: literal does not match format string (%)', s; end if;
  return hisdb.ora_date_text(t);
end $$;
create or replace function hisdb.to_date(s numeric, fmt text) returns text
language sql stable as $$ select hisdb.to_date(hisdb.ora_numtext(s), fmt) $$;
)SQL";

}  // namespace sql
}  // namespace server
}  // namespace hisdb
