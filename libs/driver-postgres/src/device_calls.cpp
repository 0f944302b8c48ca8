// What a device on the network may call. Its statements are typed on another
// machine than the one whose data they read, so their text is checked
// against this server's catalogue before it is sent: every function the text
// can reach (by name, through an operator, as an attribute, inside a view it
// reads or a row policy of a table it reads) must come with the server or
// with an installed extension, and none may act outside the transaction. A
// function the database's own users defined can do anything its body says
// (open a connection of its own through dblink, change the session's
// settings), and the text alone never shows what.
#include "connection.h"
#include "qv/core/json.h"
#include "qv/driver-postgres/messages.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/names.h"

namespace qv::driver::postgres {

namespace {

// The extensions whose every function acts outside the transaction, whatever
// it was renamed to: dblink opens connections of its own, adminpack writes
// the server's files.
bool outside_extension(std::string_view name) { return name == "dblink" || name == "adminpack"; }

// [schema, name] pairs; an empty schema means the search path.
Json pairs_of(const std::vector<std::vector<std::string>>& names, bool all_pairs) {
  Json out = Json::array();
  auto push = [&](std::string schema, std::string name) {
    Json pair = Json::array();
    pair.push_back(Json(std::move(schema)));
    pair.push_back(Json(std::move(name)));
    out.push_back(std::move(pair));
  };
  for (const auto& parts : names) {
    if (parts.empty()) continue;
    if (!all_pairs) {
      push(parts.size() >= 2 ? parts[parts.size() - 2] : std::string(), parts.back());
      continue;
    }
    // A run of names may be a relation alone, or a schema and a relation, at
    // any place in it (db.schema.relation.column).
    for (std::size_t i = 0; i < parts.size(); ++i) {
      push(std::string(), parts[i]);
      if (i + 1 < parts.size()) push(parts[i], parts[i + 1]);
    }
  }
  return out;
}

Json texts_of(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(Json(t));
  return out;
}

// Every function the text can reach, with who made it. $1: the names called,
// $2: the runs of names read (relations, and functions written as an
// attribute of a row, t.f for f(t)), $3: the operators.
constexpr std::string_view kReachable = R"(
with recursive
  shown as (select n.oid from pg_catalog.pg_namespace n
             where n.nspname = any (pg_catalog.current_schemas(true))),
  called as (select e->>0 as sch, e->>1 as nm from pg_catalog.jsonb_array_elements($1::jsonb) e),
  named as (select e->>0 as sch, e->>1 as nm from pg_catalog.jsonb_array_elements($2::jsonb) e),
  read_rels(oid) as (
    select c.oid from pg_catalog.pg_class c join named a on c.relname = a.nm
     where (a.sch = '' and c.relnamespace in (select oid from shown))
        or c.relnamespace = (select n.oid from pg_catalog.pg_namespace n where n.nspname = a.sch)
    union
    select d.refobjid from pg_catalog.pg_rewrite w
      join read_rels r on w.ev_class = r.oid
      join pg_catalog.pg_depend d on d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass and d.objid = w.oid
     where d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass),
  inside as (
    select d.refobjid, d.refclassid from pg_catalog.pg_rewrite w
      join read_rels r on w.ev_class = r.oid
      join pg_catalog.pg_depend d on d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass and d.objid = w.oid
    union
    select d.refobjid, d.refclassid from pg_catalog.pg_policy p
      join read_rels r on p.polrelid = r.oid
      join pg_catalog.pg_depend d on d.classid = 'pg_catalog.pg_policy'::pg_catalog.regclass and d.objid = p.oid),
  reached(oid) as (
    select p.oid from pg_catalog.pg_proc p join called a on p.proname = a.nm
     where (a.sch = '' and p.pronamespace in (select oid from shown))
        or p.pronamespace = (select n.oid from pg_catalog.pg_namespace n where n.nspname = a.sch)
    union
    select p.oid from pg_catalog.pg_proc p join named a on p.proname = a.nm
      join pg_catalog.pg_type t on t.oid = p.proargtypes[0]
     where p.pronargs = 1 and t.typtype = 'c' and p.pronamespace in (select oid from shown)
    union
    select o.oprcode from pg_catalog.pg_operator o
     where o.oprname = any (select pg_catalog.jsonb_array_elements_text($3::jsonb))
       and o.oprnamespace in (select oid from shown)
    union
    select refobjid from inside where refclassid = 'pg_catalog.pg_proc'::pg_catalog.regclass
    union
    select o.oprcode from inside i join pg_catalog.pg_operator o on o.oid = i.refobjid
     where i.refclassid = 'pg_catalog.pg_operator'::pg_catalog.regclass)
select n.nspname::text, p.proname::text, (p.oid < 16384)::text, x.extname::text
  from reached r
  join pg_catalog.pg_proc p on p.oid = r.oid
  join pg_catalog.pg_namespace n on n.oid = p.pronamespace
  left join pg_catalog.pg_depend e
    on e.classid = 'pg_catalog.pg_proc'::pg_catalog.regclass and e.objid = p.oid and e.deptype = 'e'
  left join pg_catalog.pg_extension x on x.oid = e.refobjid
 order by 1, 2)";

}  // namespace

boost::asio::awaitable<std::optional<AppError>> PostgresConnection::check_device_calls(
    const sqltext::ConsoleStatement& statement) {
  const sqltext::StatementNames names = sqltext::statement_names(statement);
  if (names.escaped) co_return AppError::refused(std::string(kDeviceEscapedName));
  if (names.calls.empty() && names.chains.empty() && names.operators.empty()) co_return std::nullopt;
  auto r =
      co_await pq::exec(conn_.get(), std::string(kReachable),
                        pq::params(write_json(pairs_of(names.calls, false)), write_json(pairs_of(names.chains, true)),
                                   write_json(texts_of(names.operators))));
  if (!r.ok()) co_return r.error();
  const PGresult* res = r->get();
  for (int i = 0; i < PQntuples(res); ++i) {
    const std::string schema = pq::cell(res, i, 0).value_or("");
    const std::string name = pq::cell(res, i, 1).value_or("");
    const bool builtin = pq::cell(res, i, 2) == std::optional<std::string>("true");
    const std::optional<std::string> extension = pq::cell(res, i, 3);
    const std::string shown = schema + "." + name;
    if (!builtin && !extension) co_return AppError::refused(std::string(kDeviceCallsOwnFunction) + shown);
    if ((extension && outside_extension(*extension)) ||
        sqltext::acts_outside_transaction(sqltext::Kind::Postgres, name))
      co_return AppError::refused(std::string(kDeviceCallsOutside) + shown);
  }
  co_return std::nullopt;
}

}  // namespace qv::driver::postgres
