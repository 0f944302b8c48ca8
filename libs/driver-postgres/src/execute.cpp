// The statement's road: a statement and its result stream, the columns it
// describes, and cancelling it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <charconv>
#include <deque>
#include <cstdio>
#include <limits>

#include "connection.h"
#include "qv/core/json.h"
#include "qv/sqltext/names.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver/chunks.h"
#include "qv/driver/load_rows.h"
#include "qv/driver/refusal.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-postgres/ddl_render.h"
#include "qv/sqltext/classify.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/split.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/session_address.h"

namespace qv::driver::postgres {

namespace asio = boost::asio;

namespace {

ValueClass class_of(Oid t) {
  switch (t) {
    case 21:
    case 23:
    case 20:
    case 26:
    case 700:
    case 701:
    case 790:
    case 1700: return ValueClass::Number;
    case 16: return ValueClass::Boolean;
    case 1082:
    case 1083:
    case 1266:
    case 1114:
    case 1184: return ValueClass::Temporal;
    case 17: return ValueClass::Binary;
    case 114:
    case 3802: return ValueClass::Json;
    case 25:
    case 1043:
    case 1042:
    case 19: return ValueClass::Text;
    default: return ValueClass::Other;
  }
}

std::optional<std::uint64_t> tag_count(const char* tag) {
  if (!tag) return std::nullopt;
  std::string_view t(tag);
  auto sp = t.rfind(' ');
  std::string_view last = sp == std::string_view::npos ? t : t.substr(sp + 1);
  if (!last.empty() && last.front() == '+') last.remove_prefix(1);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(last.data(), last.data() + last.size(), v);
  if (last.empty() || ec != std::errc() || p != last.data() + last.size()) return 0;
  return v;
}

// The products on PostgreSQL's own catalogue, whose functions a device's
// statement is checked against.
bool checks_device_calls(PostgresFlavour f) {
  return f == PostgresFlavour::postgres || f == PostgresFlavour::greenplum || f == PostgresFlavour::opengauss ||
         f == PostgresFlavour::yugabyte;
}

// A statement the engine may cut short by dropping its stream, and whose
// server side may then be stopped: a read outside any transaction.
bool stoppable_when_abandoned(PGconn* c, const sqltext::ConsoleStatement& reading) {
  return PQtransactionStatus(c) == PQTRANS_IDLE && reading.syntax_class == sqltext::StatementClass::Read;
}

class PgStream final : public ResultStream {
 public:
  PgStream(PostgresConnection& conn, std::string request_id, std::vector<ColumnMeta> columns, bool whole,
           rt::CancelSignal end, rt::CancelSignal cancel, bool stoppable, std::optional<std::string> copy_rows)
      : conn_(conn),
        copy_rows_(std::move(copy_rows)),
        has_columns_(!columns.empty()),
        binary_(columns.size()),
        builder_(std::move(request_id), columns, whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit)),
        end_(std::move(end)),
        cancel_(std::move(cancel)),
        stoppable_(stoppable) {
    for (std::size_t i = 0; i < columns.size(); ++i) binary_[i] = columns[i].class_ == ValueClass::Binary;
  }
  ~PgStream() override {
    if (!answer_ended_ && !failed_) {
      // Abandoned before the answer ended: the next operation reads the rest
      // off; a read outside a transaction is also stopped on the server.
      conn_.mark_busy();
      if (stoppable_) conn_.cancel_running();
    }
    end_.cancel();
  }

  asio::awaitable<std::optional<Result<ResultItem, AppError>>> next() override {
    auto item = co_await next_item();
    // A typed commit whose answer was lost says what the server did with it.
    if (conn_.commit_in_flight() && item && !item->ok())
      co_return Result<ResultItem, AppError>(err(co_await conn_.commit_failure(std::move(item->error()))));
    if (!item || finished_) conn_.commit_answered();
    co_return item;
  }

 private:
  asio::awaitable<std::optional<Result<ResultItem, AppError>>> next_item() {
    using Item = Result<ResultItem, AppError>;
    if (finished_) co_return std::nullopt;
    PGconn* c = conn_.raw();
    while (!answer_ended_ && !builder_.full()) {
      if (!c) {
        finished_ = failed_ = true;
        end_.cancel();
        co_return Item(err(connection_closed()));
      }
      // Rows libpq already holds are taken without a wait or a coroutine
      // frame; only an empty buffer goes to the socket.
      pq::Res r;
      if (PQisBusy(c)) r = co_await pq::next_result(c);
      else r.reset(PQgetResult(c));
      if (!r) {
        if (PQstatus(c) == CONNECTION_BAD && !saw_end_) {
          finished_ = failed_ = true;
          end_.cancel();
          co_return Item(err(pq::classify_conn(c)));
        }
        answer_ended_ = true;
        break;
      }
      switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE: {
          int n = PQnfields(r.get());
          for (int i = 0; i < n; ++i) {
            if (PQgetisnull(r.get(), 0, i)) builder_.add_cell(std::nullopt);
            else
              builder_.add_cell(std::string_view(PQgetvalue(r.get(), 0, i), PQgetlength(r.get(), 0, i)),
                                i < static_cast<int>(binary_.size()) && binary_[i]);
          }
          builder_.end_row();
          break;
        }
        case PGRES_TUPLES_OK: saw_end_ = true; break;
        case PGRES_COMMAND_OK:
          saw_end_ = true;
          if (!has_columns_) affected_ = tag_count(PQcmdTuples(r.get())[0] ? PQcmdTuples(r.get()) : "0");
          break;
        case PGRES_EMPTY_QUERY:
          saw_end_ = true;
          if (!has_columns_) affected_ = 0;
          break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
          if (PQresultStatus(r.get()) == PGRES_COPY_IN && copy_rows_) {
            // The rows that followed COPY ... FROM STDIN, as psql sends them.
            auto sent = co_await pq::put_copy_data(c, *copy_rows_);
            copy_rows_.reset();
            if (!sent.ok()) {
              builder_.discard();
              finished_ = failed_ = true;
              end_.cancel();
              co_return Item(err(sent.error()));
            }
            break;
          }
          co_await pq::drain(c);
          builder_.discard();
          finished_ = failed_ = true;
          end_.cancel();
          co_return Item(err(AppError::query(std::string(kApplicationDoesNotExchange))));
        default: {
          AppError e = pq::classify_statement_result(c, r.get(), cancel_.is_cancelled());
          builder_.discard();
          co_await pq::drain(c);
          co_await conn_.end_read_only_statement();
          finished_ = failed_ = true;
          end_.cancel();
          co_return Item(err(std::move(e)));
        }
      }
    }
    if (has_columns_ && (builder_.full() || (answer_ended_ && builder_.due_at_end())))
      co_return Item(ResultItem(builder_.take()));
    auto notes = conn_.notices()->take();
    if (!notes.empty()) co_return Item(ResultItem(NoticesItem{std::move(notes)}));
    co_await conn_.end_read_only_statement();
    finished_ = true;
    end_.cancel();
    co_return Item(ResultItem(EndItem{has_columns_ ? std::nullopt : affected_}));
  }

 private:
  PostgresConnection& conn_;
  std::optional<std::string> copy_rows_;
  bool has_columns_;
  std::vector<bool> binary_;
  ChunkBuilder builder_;
  rt::CancelSignal end_;
  rt::CancelSignal cancel_;  // the request's: raised only by this program's cancel
  bool stoppable_;
  bool answer_ended_ = false;
  bool saw_end_ = false;
  bool finished_ = false;
  bool failed_ = false;
  std::optional<std::uint64_t> affected_;
};

const std::map<Oid, std::string_view>& builtin_type_names() {
  static const std::map<Oid, std::string_view> m = {
      {16, "bool"},       {17, "bytea"},      {18, "char"},          {19, "name"},
      {20, "int8"},       {21, "int2"},       {23, "int4"},          {25, "text"},
      {26, "oid"},        {114, "json"},      {142, "xml"},          {700, "float4"},
      {701, "float8"},    {790, "money"},     {1042, "bpchar"},      {1043, "varchar"},
      {1082, "date"},     {1083, "time"},     {1114, "timestamp"},   {1184, "timestamptz"},
      {1186, "interval"}, {1266, "timetz"},   {1700, "numeric"},     {2950, "uuid"},
      {3802, "jsonb"},    {869, "inet"},      {650, "cidr"},         {829, "macaddr"},
      {2249, "record"},   {2278, "void"},     {1007, "int4[]"},      {1016, "int8[]"},
      {1005, "int2[]"},   {1009, "text[]"},   {1000, "bool[]"},      {1015, "varchar[]"},
      {1021, "float4[]"}, {1022, "float8[]"}, {1231, "numeric[]"},   {2951, "uuid[]"},
      {199, "json[]"},    {3807, "jsonb[]"},  {1115, "timestamp[]"}, {1185, "timestamptz[]"},
      {1182, "date[]"},   {1001, "bytea[]"}};
  return m;
}

}  // namespace

AppError PostgresConnection::refuse(std::string_view phrase) const { return refusal(DbKind::Postgres, phrase); }

void PostgresConnection::cancel_running() {
  if (!conn_) return;
  std::shared_ptr<PGcancel> handle(PQgetCancel(conn_.get()), [](PGcancel* c) {
    if (c) PQfreeCancel(c);
  });
  int pid = PQbackendPID(conn_.get());
  auto token = std::make_shared<CancelFence::Token>(fence_->enter());
  asio::co_spawn(rt_.executor(), abandon_cancel(rt_, handle, pid, route_, connect_timeout_, token, fence_),
                 asio::detached);
}

asio::awaitable<void> PostgresConnection::abandon_cancel(rt::Runtime& rt, std::shared_ptr<PGcancel> handle, int pid,
                                                         std::shared_ptr<const CancelRoute> route,
                                                         std::chrono::seconds connect_timeout,
                                                         std::shared_ptr<CancelFence::Token> token,
                                                         std::shared_ptr<CancelFence> fence) {
  co_await send_cancel(rt, std::move(handle), pid, std::move(route), connect_timeout, std::move(fence));
  token->release();
}

Answer<std::vector<ColumnMeta>> PostgresConnection::describe_statement(const std::string& sql) {
  PGconn* c = conn_.get();
  if (!PQsendPrepare(c, "", sql.c_str(), 0, nullptr)) co_return err(pq::classify_conn(c));
  auto prepared = co_await pq::exec_pending(c);
  if (!prepared.ok()) co_return err(prepared.error());
  if (!PQsendDescribePrepared(c, "")) co_return err(pq::classify_conn(c));
  auto described = co_await pq::exec_pending(c);
  if (!described.ok()) co_return err(described.error());
  const PGresult* r = described->get();
  std::vector<ColumnMeta> cols;
  std::vector<Oid> unknown;
  for (int i = 0; i < PQnfields(r); ++i) {
    ColumnMeta m;
    m.name = PQfname(r, i);
    m.type_oid = PQftype(r, i);
    m.class_ = class_of(m.type_oid);
    auto it = builtin_type_names().find(m.type_oid);
    if (it != builtin_type_names().end()) m.type_name = std::string(it->second);
    else unknown.push_back(m.type_oid);
    Oid rel = PQftable(r, i);
    int att = PQftablecol(r, i);
    if (rel != InvalidOid && att != 0)
      m.origin = ColumnAddress{ColumnAddress::Numbered{rel, static_cast<std::int16_t>(att)}};
    cols.push_back(std::move(m));
  }
  if (!unknown.empty()) {
    std::string list = "{";
    for (std::size_t i = 0; i < unknown.size(); ++i) list += (i ? "," : "") + std::to_string(unknown[i]);
    list += "}";
    auto names = co_await pq::exec(
        c,
        // On the statement's own session, whose search path may name a
        // schema of the database's users before pg_catalog: every operator
        // and type is the server's own by name.
        "select t.oid::pg_catalog.text, case when t.typcategory operator(pg_catalog.=) 'A' and e.oid is not null "
        "then e.typname::pg_catalog.text operator(pg_catalog.||) '[]' else t.typname::pg_catalog.text end from "
        "pg_catalog.pg_type t left join pg_catalog.pg_type e on e.oid operator(pg_catalog.=) t.typelem where "
        "t.oid operator(pg_catalog.=) any($1::pg_catalog.oid[])",
        pq::params(list));
    if (names.ok()) {
      for (int i = 0; i < PQntuples(names->get()); ++i) {
        auto oid = pq::cell(names->get(), i, 0);
        auto name = pq::cell(names->get(), i, 1);
        for (auto& m : cols)
          if (m.type_name.empty() && oid && name && std::to_string(m.type_oid) == *oid) m.type_name = *name;
      }
    }
  }
  co_return cols;
}

Answer<std::unique_ptr<ResultStream>> PostgresConnection::execute_query(const StatementRequest& request) {
  if (auto e = co_await ready()) co_return err(*e);
  const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql) co_return err(AppError::internal(std::string(kDriverReadsNodeRows)));
  // What the engine read of the text, the reading its guard judged.
  const auto reading = reading_of(*sql, DbKind::Postgres);
  // COPY ... FROM STDIN carries its rows on the lines after it: the server
  // gets the statement alone, and the rows when it asks for them.
  std::string statement = sql->text;
  std::optional<std::string> copy_rows;
  if (auto copy = sqltext::copy_from_stdin(*reading); copy && copy->data) {
    statement = std::string(copy->command);
    copy_rows = std::string(*copy->data);
  }
  if (auto e = co_await keep_session_facts(statement)) co_return err(*e);
  if (confined_ && checks_device_calls(flavour_))
    if (auto refused = co_await check_device_calls(*reading)) co_return err(std::move(*refused));
  auto cols = co_await describe_statement(statement);
  if (!cols.ok()) co_return err(cols.error());
  PGconn* c = conn_.get();
  bool stoppable = stoppable_when_abandoned(c, *reading);
  if (contains_device_statements() && PQtransactionStatus(c) == PQTRANS_IDLE) {
    // Whatever the statement sets for the session (set_config inside a
    // function, say) goes with the rollback once its answer has ended.
    auto begun = co_await pq::exec(c, "begin read only", {}, true);
    if (!begun.ok()) co_return err(begun.error());
  }
  if (auto e = co_await note_commit(statement)) co_return err(*e);
  rt::CancelSignal end;
  start_cancel_watch(request.cancel, end);
  (void)notices_->take();
  if (read_only_ && !contains_device_statements()) may_hold_locks_ = true;
  if (!PQsendQuery(c, statement.c_str()) || !PQsetSingleRowMode(c)) {
    end.cancel();
    commit_answered();
    co_return err(pq::classify_conn(c));
  }
  if (auto f = co_await pq::flush(c); !f.ok()) {
    end.cancel();
    if (commit_in_flight()) co_return err(co_await commit_failure(f.error()));
    co_return err(f.error());
  }
  co_return std::unique_ptr<ResultStream>(std::make_unique<PgStream>(*this, request.request_id, std::move(*cols),
                                                                     request.whole_values, end, request.cancel,
                                                                     stoppable, std::move(copy_rows)));
}

// ---- device calls
//
// What a device on the network may call. Its statements are typed on another
// machine than the one whose data they read, so their text is checked
// against this server's catalogue before it is sent: every function the text
// can reach (by name, through an operator, as an attribute, inside a view it
// reads or a row policy of a table it reads) must come with the server or
// with an installed extension, and none may act outside the transaction. A
// function the database's own users defined can do anything its body says
// (open a connection of its own through dblink, change the session's
// settings), and the text alone never shows what. Nor may it read a foreign
// table, whatever the text around it: its wrapper runs as the table is read,
// and may dial another server (postgres_fdw starts a transaction there that
// is not read-only, so a view on the far side that writes, writes) or run a
// program (file_fdw).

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
// $2: the runs of names read (relations, types, and functions written as an
// attribute of a row, t.f for f(t)), $3: the operators. A cast to a type the
// text names runs the cast's function, and a domain's checks run theirs
// (its base domains' too, and those of the domains a row, an array or a
// range of the type is made of); an implicit or assignment cast runs where the
// text names neither of its types, so every one the users defined counts.
constexpr std::string_view kReachable = R"(
with recursive
  shown as (select n.oid from pg_catalog.pg_namespace n
             where n.nspname operator(pg_catalog.=) any (pg_catalog.current_schemas(true))),
  called as (select e operator(pg_catalog.->>) 0 as sch, e operator(pg_catalog.->>) 1 as nm from pg_catalog.jsonb_array_elements($1::pg_catalog.jsonb) e),
  named as (select e operator(pg_catalog.->>) 0 as sch, e operator(pg_catalog.->>) 1 as nm from pg_catalog.jsonb_array_elements($2::pg_catalog.jsonb) e),
  read_rels(oid) as (
    select c.oid from pg_catalog.pg_class c join named a on c.relname operator(pg_catalog.=) a.nm
     where (a.sch operator(pg_catalog.=) '' and c.relnamespace operator(pg_catalog.=) any (select oid from shown))
        or c.relnamespace operator(pg_catalog.=) (select n.oid from pg_catalog.pg_namespace n where n.nspname operator(pg_catalog.=) a.sch)
    union
    select d.refobjid from pg_catalog.pg_rewrite w
      join read_rels r on w.ev_class operator(pg_catalog.=) r.oid
      join pg_catalog.pg_depend d on d.classid operator(pg_catalog.=) 'pg_catalog.pg_rewrite'::pg_catalog.regclass and d.objid operator(pg_catalog.=) w.oid
     where d.refclassid operator(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass),
  -- The relations the server reads with those: a partitioned table's
  -- partitions, an inherited table's children.
  under_rels(oid) as (
    select oid from read_rels
    union
    select i.inhrelid from pg_catalog.pg_inherits i join under_rels u on i.inhparent operator(pg_catalog.=) u.oid),
  -- The types the text names, and the domains' base types under them.
  named_types(oid) as (
    select t.oid from pg_catalog.pg_type t join named a on t.typname operator(pg_catalog.=) a.nm
     where (a.sch operator(pg_catalog.=) '' and t.typnamespace operator(pg_catalog.=) any (select oid from shown))
        or t.typnamespace operator(pg_catalog.=) (select n.oid from pg_catalog.pg_namespace n where n.nspname operator(pg_catalog.=) a.sch)
    union
    select t.typbasetype from pg_catalog.pg_type t join named_types b on t.oid operator(pg_catalog.=) b.oid where t.typtype operator(pg_catalog.=) 'd'),
  -- Every type a value of a named one, or of one a view or a policy casts
  -- to, is made of: an array's elements, a row's fields (a table's row among
  -- them), a range's values. A value built of text or JSON ('(5)'::t,
  -- json_populate_record) runs the checks of the domains in it.
  made_of(oid) as (
    select oid from named_types
    union
    select refobjid from inside where refclassid operator(pg_catalog.=) 'pg_catalog.pg_type'::pg_catalog.regclass
    union
    select u.oid from made_of b join pg_catalog.pg_type t on t.oid operator(pg_catalog.=) b.oid
     cross join lateral (
       select t.typbasetype where t.typtype operator(pg_catalog.=) 'd'
       union all select t.typelem where t.typelem operator(pg_catalog.<>) 0
       union all select f.atttypid from pg_catalog.pg_attribute f
                  where f.attrelid operator(pg_catalog.=) t.typrelid and f.attnum operator(pg_catalog.>) 0 and not f.attisdropped
       union all select g.rngsubtype from pg_catalog.pg_range g
                  where g.rngtypid operator(pg_catalog.=) t.oid or g.rngmultitypid operator(pg_catalog.=) t.oid) u(oid)),
  inside as (
    select d.refobjid, d.refclassid from pg_catalog.pg_rewrite w
      join read_rels r on w.ev_class operator(pg_catalog.=) r.oid
      join pg_catalog.pg_depend d on d.classid operator(pg_catalog.=) 'pg_catalog.pg_rewrite'::pg_catalog.regclass and d.objid operator(pg_catalog.=) w.oid
    union
    select d.refobjid, d.refclassid from pg_catalog.pg_policy p
      join read_rels r on p.polrelid operator(pg_catalog.=) r.oid
      join pg_catalog.pg_depend d on d.classid operator(pg_catalog.=) 'pg_catalog.pg_policy'::pg_catalog.regclass and d.objid operator(pg_catalog.=) p.oid),
  -- The stored expressions that run as the text does: the rules of the
  -- relations it reads (a view's query), their row policies, and the checks
  -- of the domains its values are made of. The catalogue records no
  -- dependency on a function that comes with the server, so the calls of
  -- those are read from the expressions themselves.
  trees(tree) as (
    select w.ev_action::pg_catalog.text from pg_catalog.pg_rewrite w join read_rels r on w.ev_class operator(pg_catalog.=) r.oid
    union all
    select pg_catalog.concat(p.polqual::pg_catalog.text, ' ', p.polwithcheck::pg_catalog.text) from pg_catalog.pg_policy p
      join read_rels r on p.polrelid operator(pg_catalog.=) r.oid
    union all
    select k.conbin::pg_catalog.text from pg_catalog.pg_constraint k join made_of t on k.contypid operator(pg_catalog.=) t.oid
     where k.conbin is not null),
  reached(oid) as (
    select m[1]::pg_catalog.oid from trees
     cross join lateral pg_catalog.regexp_matches(trees.tree, ':(?:funcid|opfuncid|aggfnoid|winfnoid) (\d+)', 'g') m
    union
    select p.oid from pg_catalog.pg_proc p join called a on p.proname operator(pg_catalog.=) a.nm
     where (a.sch operator(pg_catalog.=) '' and p.pronamespace operator(pg_catalog.=) any (select oid from shown))
        or p.pronamespace operator(pg_catalog.=) (select n.oid from pg_catalog.pg_namespace n where n.nspname operator(pg_catalog.=) a.sch)
    union
    select p.oid from pg_catalog.pg_proc p join named a on p.proname operator(pg_catalog.=) a.nm
      join pg_catalog.pg_type t on t.oid operator(pg_catalog.=) p.proargtypes[0]
     where p.pronargs operator(pg_catalog.=) 1 and t.typtype operator(pg_catalog.=) 'c' and p.pronamespace operator(pg_catalog.=) any (select oid from shown)
    union
    select o.oprcode from pg_catalog.pg_operator o
     where o.oprname operator(pg_catalog.=) any (select pg_catalog.jsonb_array_elements_text($3::pg_catalog.jsonb))
       and o.oprnamespace operator(pg_catalog.=) any (select oid from shown)
    union
    select refobjid from inside where refclassid operator(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass
    union
    select o.oprcode from inside i join pg_catalog.pg_operator o on o.oid operator(pg_catalog.=) i.refobjid
     where i.refclassid operator(pg_catalog.=) 'pg_catalog.pg_operator'::pg_catalog.regclass
    union
    select c.castfunc from pg_catalog.pg_cast c join named_types t on c.casttarget operator(pg_catalog.=) t.oid where c.castfunc operator(pg_catalog.<>) 0
    union
    select c.castfunc from pg_catalog.pg_cast c where c.castcontext operator(pg_catalog.<>) 'e' and c.castfunc operator(pg_catalog.>=) 16384
    union
    select d.refobjid from pg_catalog.pg_constraint k
      join made_of t on k.contypid operator(pg_catalog.=) t.oid
      join pg_catalog.pg_depend d on d.classid operator(pg_catalog.=) 'pg_catalog.pg_constraint'::pg_catalog.regclass and d.objid operator(pg_catalog.=) k.oid
     where d.refclassid operator(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass)
select n.nspname::pg_catalog.text, p.proname::pg_catalog.text, (p.oid operator(pg_catalog.<) 16384)::pg_catalog.text, x.extname::pg_catalog.text, 'function'
  from reached r
  join pg_catalog.pg_proc p on p.oid operator(pg_catalog.=) r.oid
  join pg_catalog.pg_namespace n on n.oid operator(pg_catalog.=) p.pronamespace
  left join pg_catalog.pg_depend e
    on e.classid operator(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass and e.objid operator(pg_catalog.=) p.oid and e.deptype operator(pg_catalog.=) 'e'
  left join pg_catalog.pg_extension x on x.oid operator(pg_catalog.=) e.refobjid
union all
select n.nspname::pg_catalog.text, c.relname::pg_catalog.text, null, null, 'foreign'
  from under_rels u
  join pg_catalog.pg_class c on c.oid operator(pg_catalog.=) u.oid
  join pg_catalog.pg_namespace n on n.oid operator(pg_catalog.=) c.relnamespace
 where c.relkind operator(pg_catalog.=) 'f'
 order by 5 desc, 1, 2)";

}  // namespace

boost::asio::awaitable<std::optional<AppError>> PostgresConnection::check_device_calls(
    const sqltext::ConsoleStatement& statement) {
  const sqltext::StatementNames names = sqltext::statement_names(statement);
  if (names.escaped) co_return AppError::refused(std::string(kDeviceEscapedName));
  if (names.calls.empty() && names.chains.empty() && names.operators.empty()) co_return std::nullopt;
  PGconn* c = conn_.get();
  DeviceCheckPassed asked{write_json(pairs_of(names.calls, false)),
                          write_json(pairs_of(names.chains, true)),
                          write_json(texts_of(names.operators)),
                          {},
                          {}};
  // The check reads nothing but the catalogue, through the session's search
  // path, under one snapshot. Two snapshots of the same text (xmin, xmax and
  // every transaction in progress) see the same committed rows, and every
  // column the check reads is changed only by a transaction that commits, so
  // a check that passed under the snapshot taken before it passes again while
  // the server shows that same snapshot and the same schemas. Only outside a
  // transaction: inside one, the session's own changes are seen without any
  // change of snapshot. Any commit on the server, of whatever table, makes
  // the check run in full again.
  bool keyed = false;
  if (!no_snapshot_ && flavour_ == PostgresFlavour::postgres && PQserverVersion(c) >= 130000 &&
      PQtransactionStatus(c) == PQTRANS_IDLE) {
    auto seen = co_await pq::exec(c,
                                  "select pg_catalog.pg_current_snapshot()::pg_catalog.text, "
                                  "pg_catalog.current_schemas(true)::pg_catalog.text",
                                  {}, true);
    if (!seen.ok() && std::holds_alternative<AppError::Connection>(seen.error().value)) co_return seen.error();
    std::optional<std::string> snapshot = seen.ok() ? pq::cell(seen->get(), 0, 0) : std::nullopt;
    std::optional<std::string> schemas = seen.ok() ? pq::cell(seen->get(), 0, 1) : std::nullopt;
    if (snapshot && schemas) {
      keyed = true;
      asked.snapshot = std::move(*snapshot);
      asked.schemas = std::move(*schemas);
      const auto& was = device_check_passed_;
      if (was && was->snapshot == asked.snapshot && was->schemas == asked.schemas && was->calls == asked.calls &&
          was->chains == asked.chains && was->operators == asked.operators)
        co_return std::nullopt;
    } else {
      no_snapshot_ = true;
    }
  }
  device_check_passed_.reset();
  auto r = co_await pq::exec(c, std::string(kReachable), pq::params(asked.calls, asked.chains, asked.operators));
  if (!r.ok()) co_return r.error();
  const PGresult* res = r->get();
  for (int i = 0; i < PQntuples(res); ++i) {
    const std::string schema = pq::cell(res, i, 0).value_or("");
    const std::string name = pq::cell(res, i, 1).value_or("");
    const bool builtin = pq::cell(res, i, 2) == std::optional<std::string>("true");
    const std::optional<std::string> extension = pq::cell(res, i, 3);
    const std::string shown = schema + "." + name;
    if (pq::cell(res, i, 4) == std::optional<std::string>("foreign"))
      co_return AppError::refused(std::string(kDeviceReadsForeign) + shown);
    if (!builtin && !extension) co_return AppError::refused(std::string(kDeviceCallsOwnFunction) + shown);
    if ((extension && outside_extension(*extension)) ||
        sqltext::acts_outside_transaction(sqltext::Kind::Postgres, name))
      co_return AppError::refused(std::string(kDeviceCallsOutside) + shown);
  }
  if (keyed) device_check_passed_ = std::move(asked);
  co_return std::nullopt;
}

}  // namespace qv::driver::postgres
