// The server's stored procedures share one calling convention with the
// embedded engine's: sp_x(p json) returns json. hisdb.sp_run parses the
// input ({"NAME": value, ...} or {"args": [...]} by declaration order) into
// upper-case names with text values, runs the procedure's body inside a
// subtransaction, and undoes the body's writes when it refuses (the flag
// output other than "1", or a message output set). A failure raises an
// error "SP_X: message"; the caller's statement is then undone.
#include "server_sql.h"

namespace hisdb {
namespace server {
namespace sql {

// Runs as one script. sp_json_text prints a whole number below 9e15 without a fraction and other
// numbers via trim_scale (12.0 gives "12", 1.50 gives "1.5"); true and false give "1" and "0"; an
// empty string, null, an object or an array gives NULL. In sp_run the body runs in a
// begin/exception block, so raising HR001 rolls back only the body's writes; the outputs travel in
// the error message and are read back from sqlerrm. Any other error is raised again as "PROC:
// message" with the same SQLSTATE. "commit" is true only when the result is accepted and PCOMMIT,
// trimmed and upper-cased, is "Y".
const char *const kRoutineHelpers = R"SQL(
-- a JSON input value as the procedures read it: text; numbers without ".0"
create or replace function hisdb.sp_json_text(v jsonb) returns text
language sql immutable set search_path = pg_catalog, hisdb as $$
  select case jsonb_typeof(v)
    when 'string' then nullif(v #>> '{}', '')
    when 'number' then case when (v #>> '{}')::numeric = trunc((v #>> '{}')::numeric) and abs((v #>> '{}')::numeric) < 9e15
                            then trunc((v #>> '{}')::numeric)::text else trim_scale((v #>> '{}')::numeric)::text end
    when 'boolean' then case when v::text = 'true' then '1' else '0' end
  end
$$;

create or replace function hisdb.sp_inputs(proc text, p json, params text[]) returns jsonb
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare o jsonb; a jsonb; r jsonb := '{}'; i integer; k text; v jsonb;
begin
  begin
    o := p::jsonb;
  exception when others then
    raise exception '%: the argument must be a JSON object (%)', proc, sqlerrm;
  end;
  if o is null or jsonb_typeof(o) <> 'object' then
    raise exception '%: the argument must be a JSON object', proc;
  end if;
  a := o -> 'args';
  if a is not null and jsonb_typeof(a) = 'array' then
    if jsonb_array_length(a) > coalesce(array_length(params, 1), 0) then
      raise exception '%: % arguments given, % declared', proc, jsonb_array_length(a), coalesce(array_length(params, 1), 0);
    end if;
    for i in 1 .. jsonb_array_length(a) loop
      r := r || jsonb_build_object(upper(params[i]), hisdb.sp_json_text(a -> (i - 1)));
    end loop;
    return r;
  end if;
  for k, v in select * from jsonb_each(o) loop
    r := r || jsonb_build_object(upper(k), hisdb.sp_json_text(v));
  end loop;
  return r;
end $$;

-- an input as an integer, NULL when empty
create or replace function hisdb.sp_int(inp jsonb, name text) returns bigint
language plpgsql immutable set search_path = pg_catalog, hisdb as $$
declare t text := btrim(coalesce(inp ->> name, ''));
begin
  if t = '' then return null; end if;
  if t ~ '^[+-]?[0-9]+$' then return t::bigint; end if;
  if t ~ '^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$' and t::numeric = trunc(t::numeric) then
    return t::numeric::bigint;
  end if;
  raise exception '% = ''%'' is not a whole number', name, t;
end $$;

-- a serial number passed as text or as a number (in exponent form too)
create or replace function hisdb.sp_serial(inp jsonb, name text) returns text
language sql immutable set search_path = pg_catalog, hisdb as $$
  select case
    when t ~* '^[+-]?[0-9.]+e[+-]?[0-9]+$' then
      case when t::numeric = trunc(t::numeric) and abs(t::numeric) < 9e15 then trunc(t::numeric)::text else trim_scale(t::numeric)::text end
    else nullif(t, '') end
  from (select btrim(coalesce(inp ->> name, '')) as t) x
$$;

create or replace function hisdb.sp_today() returns text
language sql stable set search_path = pg_catalog, hisdb as $$ select replace(left(hisdb.ora_sysdate(), 10), '-', '') $$;
create or replace function hisdb.sp_time() returns text
language sql stable set search_path = pg_catalog, hisdb as $$ select substr(hisdb.ora_sysdate(), 12, 8) $$;

create or replace function hisdb.sp_succeed() returns jsonb
language sql immutable as $$ select jsonb_build_object('PZXCGBZ', '1', 'PTSXX00', null, 'PXXXX00', null) $$;
create or replace function hisdb.sp_refuse(message text) returns jsonb
language sql immutable as $$ select jsonb_build_object('PZXCGBZ', '0', 'PTSXX00', message, 'PXXXX00', message) $$;

-- Runs body(inputs) for procedure proc; see the head of this script.
create or replace function hisdb.sp_run(proc text, body text, p json, params text[], success_flag text, failure_message text)
returns json language plpgsql volatile set search_path = pg_catalog, hisdb as $$
declare inp jsonb := hisdb.sp_inputs(proc, p, params); outs jsonb; ok boolean := true;
begin
  begin
    execute format('select %s($1)', body) into outs using inp;
    outs := coalesce(outs, '{}');
    if success_flag <> '' then ok := coalesce(outs ->> success_flag, '') = '1'; end if;
    if failure_message <> '' then ok := coalesce(btrim(outs ->> failure_message), '') = ''; end if;
    if not ok then
      raise sqlstate 'HR001' using message = outs::text;  -- undoes what the body wrote
    end if;
  exception
    when sqlstate 'HR001' then
      outs := sqlerrm::jsonb;
    when others then
      raise exception '%: %', proc, sqlerrm using errcode = sqlstate;
  end;
  return json_build_object('out', outs, 'commit', ok and upper(btrim(coalesce(inp ->> 'PCOMMIT', ''))) = 'Y');
end $$;
)SQL";

}  // namespace sql
}  // namespace server
}  // namespace hisdb
