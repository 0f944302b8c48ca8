// Statements, result streams and the other operations of a PostgreSQL connection.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <charconv>
#include <deque>
#include <cstdio>
#include <limits>

#include "connection.h"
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
           rt::CancelSignal end, bool stoppable, std::optional<std::string> copy_rows)
      : conn_(conn),
        copy_rows_(std::move(copy_rows)),
        has_columns_(!columns.empty()),
        binary_(columns.size()),
        builder_(std::move(request_id), columns, whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit)),
        end_(std::move(end)),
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
          AppError e = pq::classify_result(c, r.get());
          builder_.discard();
          co_await pq::drain(c);
          co_await conn_.end_device_transaction();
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
    co_await conn_.end_device_transaction();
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
  asio::co_spawn(rt_.executor(), abandon_cancel(rt_, handle, pid, route_, connect_timeout_, token), asio::detached);
}

asio::awaitable<void> PostgresConnection::abandon_cancel(rt::Runtime& rt, std::shared_ptr<PGcancel> handle, int pid,
                                                         std::shared_ptr<const CancelRoute> route,
                                                         std::chrono::seconds connect_timeout,
                                                         std::shared_ptr<CancelFence::Token> token) {
  co_await send_cancel(rt, std::move(handle), pid, std::move(route), connect_timeout);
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
        "select t.oid::text, case when t.typcategory = 'A' and e.oid is not null then e.typname::text || '[]' else "
        "t.typname::text end from pg_catalog.pg_type t left join pg_catalog.pg_type e on e.oid = t.typelem where "
        "t.oid = any($1::oid[])",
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
  rt::CancelSignal end;
  start_cancel_watch(request.cancel, end);
  (void)notices_->take();
  if (!PQsendQuery(c, statement.c_str()) || !PQsetSingleRowMode(c)) {
    end.cancel();
    co_return err(pq::classify_conn(c));
  }
  if (auto f = co_await pq::flush(c); !f.ok()) {
    end.cancel();
    co_return err(f.error());
  }
  co_return std::unique_ptr<ResultStream>(std::make_unique<PgStream>(
      *this, request.request_id, std::move(*cols), request.whole_values, end, stoppable, std::move(copy_rows)));
}

Answer<std::optional<std::string>> PostgresConnection::database_bytes() {
  if (auto e = co_await ready()) co_return err(*e);
  auto r = co_await pq::exec(conn_.get(), "select pg_database_size(current_database())::text");
  if (!r.ok()) co_return err(r.error());
  if (PQntuples(r->get()) != 1) co_return err(AppError::query(std::string(kQueryReturnedUnexpectedNumber)));
  co_return pq::cell(r->get(), 0, 0);
}

Answer<std::vector<SettingPair>> PostgresConnection::read_settings() {
  if (auto e = co_await ready()) co_return err(*e);
  // Money prints under the rules of lc_monetary: under C's, "$1,234.56"
  // whatever the server's own locale, so that a copy can read its number.
  static const std::pair<const char*, const char*> pinned[] = {
      {"DateStyle", "ISO, MDY"}, {"extra_float_digits", "1"}, {"lc_monetary", "C"}};
  auto r = co_await pq::exec(
      conn_.get(),
      "select pg_catalog.current_setting($1), pg_catalog.current_setting($2), pg_catalog.current_setting($3)",
      pq::params(std::string("DateStyle"), std::string("extra_float_digits"), std::string("lc_monetary")));
  if (!r.ok()) co_return err(r.error());
  if (PQntuples(r->get()) != 1) co_return err(AppError::query(std::string(kQueryReturnedUnexpectedNumber)));
  std::vector<SettingPair> changed;
  for (int i = 0; i < 3; ++i) {
    auto now = pq::cell(r->get(), 0, i).value_or("");
    if (now == pinned[i].second) continue;
    auto s = co_await pq::exec(conn_.get(), "select pg_catalog.set_config($1, $2, false)",
                               pq::params(std::string(pinned[i].first), std::string(pinned[i].second)));
    if (!s.ok()) co_return err(s.error());
    changed.emplace_back(pinned[i].first, now);
  }
  co_return changed;
}

Answer<void> PostgresConnection::write_settings(std::vector<SettingPair> settings) {
  if (auto e = co_await ready()) co_return err(*e);
  for (const auto& [name, value] : settings) {
    auto s = co_await pq::exec(conn_.get(), "select pg_catalog.set_config($1, $2, false)", pq::params(name, value));
    if (!s.ok()) co_return err(s.error());
  }
  co_return Done{};
}

namespace {
bool has_plans(PostgresFlavour f) {
  return f == PostgresFlavour::postgres || f == PostgresFlavour::opengauss || f == PostgresFlavour::greenplum ||
         f == PostgresFlavour::yugabyte;
}
}  // namespace

Answer<QueryPlan> PostgresConnection::explain(std::string sql, bool analyse) {
  if (!conn_) co_return err(connection_closed());
  if (!has_plans(flavour_)) co_return err(refuse(phrase::kQueryPlan));
  if (auto e = co_await ready()) co_return err(*e);
  if (auto e = co_await keep_session_facts(sql)) co_return err(*e);
  std::string text = (analyse ? "explain (analyze, format json) " : "explain (format json) ") + sql;
  PGconn* c = conn_.get();
  if (!PQsendPrepare(c, "", text.c_str(), 0, nullptr)) co_return err(pq::classify_conn(c));
  if (auto p = co_await pq::exec_pending(c); !p.ok()) co_return err(p.error());
  auto r = co_await pq::exec(c, text, {}, true);
  if (!r.ok()) co_return err(r.error());
  for (int i = 0; i < PQntuples(r->get()); ++i) {
    if (auto v = pq::cell(r->get(), i, 0)) {
      auto root = read_plan(*v);
      if (!root) co_return err(AppError::internal(std::string(kWhatCameBackWas)));
      co_return QueryPlan{std::move(*root), analyse};
    }
  }
  co_return err(AppError::internal(std::string(kServerAnsweredNoPlan)));
}

Answer<std::optional<PlanEstimate>> PostgresConnection::estimate(std::string sql) {
  if (!conn_) co_return err(connection_closed());
  if (!has_plans(flavour_)) co_return std::optional<PlanEstimate>{};
  if (auto e = co_await ready()) co_return err(*e);
  std::string text = "explain (format json) " + sql;
  PGconn* c = conn_.get();
  if (!PQsendPrepare(c, "", text.c_str(), 0, nullptr)) co_return std::optional<PlanEstimate>{};
  if (auto p = co_await pq::exec_pending(c); !p.ok()) co_return std::optional<PlanEstimate>{};
  auto r = co_await pq::exec(c, text, {}, true);
  if (!r.ok()) co_return std::optional<PlanEstimate>{};
  for (int i = 0; i < PQntuples(r->get()); ++i)
    if (auto v = pq::cell(r->get(), i, 0)) co_return read_plan_estimate(*v);
  co_return std::optional<PlanEstimate>{};
}

// ---- transactions --------------------------------------------------------------------

namespace {
std::optional<std::string_view> detector(PostgresFlavour f) {
  switch (f) {
    case PostgresFlavour::postgres:
    case PostgresFlavour::greenplum:
    case PostgresFlavour::yugabyte:
      return "select transaction_timestamp() <> statement_timestamp() as in_txn, greatest(0, floor(extract(epoch "
             "from (statement_timestamp() - transaction_timestamp())) * 1000))::bigint as age_ms";
    case PostgresFlavour::opengauss:
      return "select xact_start <> query_start as in_txn, greatest(0, floor(extract(epoch from (query_start - "
             "xact_start)) * 1000))::bigint as age_ms from pg_catalog.pg_stat_activity where pid = "
             "pg_catalog.pg_backend_pid()";
    case PostgresFlavour::cockroachdb:
      return "select pg_catalog.current_setting('transaction_status') <> 'NoTxn' as in_txn, greatest(0, "
             "floor(extract(epoch from (statement_timestamp() - transaction_timestamp())) * 1000))::bigint as age_ms";
    default: return std::nullopt;
  }
}
}  // namespace

Answer<TxStatus> PostgresConnection::read_transaction_state() {
  auto r = co_await pq::exec(conn_.get(), std::string(*detector(flavour_)), {}, true);
  if (!r.ok()) {
    if (auto* q = std::get_if<AppError::Query>(&r.error().value); q && q->sqlstate == std::string("25P02"))
      co_return TxStatus{TxState::Failed, std::nullopt};
    co_return err(r.error());
  }
  if (PQntuples(r->get()) == 0) co_return err(AppError::internal(std::string(kTransactionDetectorAnsweredNo)));
  auto in = pq::cell(r->get(), 0, PQfnumber(r->get(), "in_txn"));
  if (in == std::string("f")) co_return TxStatus{TxState::Idle, std::nullopt};
  if (in == std::string("t")) {
    std::optional<std::uint64_t> age;
    if (auto text = pq::cell(r->get(), 0, PQfnumber(r->get(), "age_ms"))) {
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
      if (ec == std::errc() && end == text->data() + text->size()) age = v;
    }
    co_return TxStatus{TxState::Open, age};
  }
  co_return err(AppError::internal(std::string(kTransactionDetectorAnsweredNeither)));
}

Answer<TxStatus> PostgresConnection::transaction_state() {
  if (!detector(flavour_)) co_return TxStatus{TxState::Unknown, std::nullopt};
  if (auto e = co_await ready()) co_return err(*e);
  co_return co_await read_transaction_state();
}

Answer<TxResult> PostgresConnection::transaction_verb(TxCommand command) {
  if (auto e = co_await ready()) co_return err(*e);
  TxResult out;
  if (detector(flavour_)) {
    auto b = co_await read_transaction_state();
    if (!b.ok()) co_return err(b.error());
    out.before = b->state;
  }
  const char* verb = command == TxCommand::Begin ? "begin" : command == TxCommand::Commit ? "commit" : "rollback";
  auto v = co_await pq::exec(conn_.get(), verb, {}, true);
  if (!v.ok()) co_return err(v.error());
  if (detector(flavour_)) {
    auto a = co_await read_transaction_state();
    if (!a.ok()) co_return err(a.error());
    out.after = *a;
  }
  co_return out;
}

// ---- server sessions -------------------------------------------------------------------

Answer<std::int32_t> PostgresConnection::own_pid() {
  auto r = co_await pq::exec(conn_.get(), "select pg_backend_pid()");
  if (!r.ok()) co_return err(r.error());
  auto v = pq::cell(r->get(), 0, 0);
  co_return v ? static_cast<std::int32_t>(std::stol(*v)) : 0;
}

namespace {
bool lists_sessions(PostgresFlavour f) { return f == PostgresFlavour::postgres || f == PostgresFlavour::yugabyte; }
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}
}  // namespace

Answer<std::vector<ServerSession>> PostgresConnection::server_sessions(std::vector<std::string> own_ids) {
  if (!lists_sessions(flavour_)) co_return err(refuse(phrase::kWhoElseIsConnected));
  if (auto e = co_await ready()) co_return err(*e);
  auto pid = co_await own_pid();
  if (!pid.ok()) co_return err(pid.error());
  auto r = co_await pq::exec(conn_.get(),
                             "select pid, usename, application_name, datname, state,\n"
                             "           extract(epoch from (now() - state_change))::int as seconds,\n"
                             "           query\n"
                             "      from pg_stat_activity\n"
                             "     where backend_type = 'client backend'\n"
                             "     order by state_change desc nulls last");
  if (!r.ok()) co_return err(r.error());
  std::vector<ServerSession> out;
  for (int i = 0; i < PQntuples(r->get()); ++i) {
    ServerSession s;
    s.id = pq::cell(r->get(), i, 0).value_or("0");
    s.user = non_empty(pq::cell(r->get(), i, 1));
    s.application = non_empty(pq::cell(r->get(), i, 2));
    s.database = non_empty(pq::cell(r->get(), i, 3));
    s.state = non_empty(pq::cell(r->get(), i, 4));
    if (auto secs = pq::cell(r->get(), i, 5)) {
      long v = std::stol(*secs);
      s.seconds = static_cast<std::uint32_t>(v < 0 ? 0 : v);  // a state changed after the listing began
    }
    s.statement = non_empty(pq::cell(r->get(), i, 6));
    s.mine = s.id == std::to_string(*pid) || std::find(own_ids.begin(), own_ids.end(), s.id) != own_ids.end();
    s.ending_id = s.id;
    out.push_back(std::move(s));
  }
  co_return out;
}

Answer<std::vector<std::string>> PostgresConnection::own_session_ids() {
  if (!lists_sessions(flavour_)) co_return err(refuse(phrase::kWhoElseIsConnected));
  if (auto e = co_await ready()) co_return err(*e);
  auto r = co_await pq::exec(conn_.get(), "select pg_backend_pid()");
  if (!r.ok()) co_return err(r.error());
  std::vector<std::string> out;
  if (auto v = pq::cell(r->get(), 0, 0)) out.push_back(*v);
  co_return out;
}

namespace {
std::string quoted_address(std::string_view a) {
  std::string out = "\"";
  for (unsigned char ch : a) {
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(ch));
    } else if (ch < 0x20 || ch == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
      out += buf;
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  return out + "\"";
}
}  // namespace

namespace {
Answer<bool> signal_backend(PostgresConnection& self, PGconn* c, std::string address, std::vector<std::string> own,
                            const char* statement, Answer<std::int32_t> pid_task) {
  auto number = read_backend_address(address);
  if (!number) co_return err(unknown_session(quoted_address(address), session_noun::kBackend));
  auto pid = co_await std::move(pid_task);
  if (!pid.ok()) co_return err(pid.error());
  std::string canonical = std::to_string(*number);
  if (*number == *pid || std::find(own.begin(), own.end(), canonical) != own.end())
    co_return err(AppError::connection(std::string(kWindowOwnConnectionsClosing), false));
  auto r = co_await pq::exec(c, statement, pq::params(canonical));
  if (!r.ok()) co_return err(r.error());
  co_return pq::cell(r->get(), 0, 0) == std::string("t");
}
}  // namespace

Answer<bool> PostgresConnection::cancel_session(std::string address, std::vector<std::string> own_ids) {
  if (auto e = co_await ready()) co_return err(*e);
  co_return co_await signal_backend(*this, conn_.get(), std::move(address), std::move(own_ids),
                                    "select pg_cancel_backend($1::int4)", own_pid());
}

Answer<bool> PostgresConnection::end_session(std::string address, std::vector<std::string> own_ids) {
  if (auto e = co_await ready()) co_return err(*e);
  co_return co_await signal_backend(*this, conn_.get(), std::move(address), std::move(own_ids),
                                    "select pg_terminate_backend($1::int4)", own_pid());
}

// ---- loads -----------------------------------------------------------------------------

Answer<LoadTotals> PostgresConnection::load(const TableLoadRequest& request) {
  if (flavour_ == PostgresFlavour::greptimedb || flavour_ == PostgresFlavour::cratedb)
    co_return err(refuse(phrase::kLoadThatCanBeUndone));
  if (auto e = co_await ready()) co_return err(*e);
  if (request.table.value.size() != 4)
    co_return err(AppError::internal(std::string(kLoadNeedsTablePath) + std::to_string(request.table.value.size()) +
                                     " levels deep"));
  PGconn* c = conn_.get();
  std::string table = qualified_name(request.table.value[1], request.table.value[3]);
  std::string cols;
  for (const auto& n : request.columns) cols += (cols.empty() ? "" : ", ") + quote_identifier(n);
  auto display = [](const AppError& e) {
    if (auto* q = std::get_if<AppError::Query>(&e.value)) return q->message;
    if (auto* k = std::get_if<AppError::Connection>(&e.value)) return k->message;
    return std::string("internal error");
  };
  if (auto b = co_await pq::exec(c, "begin", {}, true); !b.ok()) co_return err(AppError::internal(display(b.error())));
  LoadTotals totals;
  LoadRows source(request);
  const std::size_t batch = source.batch_rows();
  std::size_t ncols = request.columns.size();
  auto statement = [&](std::size_t rows) {
    std::string values;
    std::size_t n = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      values += values.empty() ? "(" : ", (";
      for (std::size_t k = 0; k < ncols; ++k) values += (k ? ", $" : "$") + std::to_string(++n);
      values += ")";
    }
    return "insert into " + table + " (" + cols + ") values " + values;
  };
  // Every full batch has the same text: it is prepared once, at the first,
  // and each batch sends only its values; the last, shorter batch goes with
  // its own text. Up to kInFlight batches travel at once in the protocol's
  // pipeline, so that the server inserts one while the next is read from
  // the file and sent; each is answered, and counted, in the order sent.
  constexpr std::size_t kInFlight = 3;
  struct Sent {
    std::uint64_t first;  // the rows in before this batch
    std::size_t rows;
  };
  std::deque<Sent> flight;
  // The refusal to answer: the first refused batch's, by its first row.
  std::optional<std::pair<std::uint64_t, AppError>> refused;
  auto refuse_at = [&](std::uint64_t first, const AppError& e) {
    if (!refused || first < refused->first) refused.emplace(first, e);
  };
  bool prepared = false, cancelled = false, lost = false;
  std::uint64_t sent_rows = 0;
  std::vector<const char*> values;
  std::vector<int> lengths;
  if (!pq::enter_pipeline(c)) {
    AppError e = pq::classify_conn(c);
    (void)co_await pq::exec(c, "rollback", {}, true);
    co_return err(AppError::internal(display(e)));
  }
  auto rows = source.next();
  for (;;) {
    while (!refused && !cancelled && !rows.empty() && flight.size() < kInFlight) {
      if (request.cancel.is_cancelled()) {
        cancelled = true;
        break;
      }
      values.clear();
      lengths.clear();
      for (const Row& row : rows)
        for (std::size_t k = 0; k < ncols; ++k) {
          const bool has = k < row.size() && row[k];
          values.push_back(has ? row[k]->c_str() : nullptr);
          lengths.push_back(has ? static_cast<int>(row[k]->size()) : 0);
        }
      Result<void, AppError> queued{};
      if (rows.size() == batch) {
        if (!prepared) {
          queued = pq::queue_prepare(c, statement(batch), static_cast<int>(values.size()));
          prepared = queued.ok();
        }
        if (queued.ok()) queued = pq::queue_prepared(c, values, lengths);
      } else {
        queued = pq::queue_statement(c, statement(rows.size()), values, lengths);
      }
      if (queued.ok()) queued = pq::queue_sync(c);
      if (!queued.ok()) {
        refuse_at(sent_rows, queued.error());
        break;
      }
      flight.push_back(Sent{sent_rows, rows.size()});
      sent_rows += rows.size();
      rows = source.next();
    }
    if (flight.empty()) break;
    if (auto f = co_await pq::flush(c); !f.ok()) {
      refuse_at(flight.front().first, f.error());
      lost = true;
      break;
    }
    const Sent done = flight.front();
    flight.pop_front();
    if (auto failed = co_await pq::read_through_sync(c)) {
      refuse_at(done.first, *failed);
      if (PQstatus(c) == CONNECTION_BAD) {
        lost = true;
        break;
      }
      continue;
    }
    if (refused || cancelled) continue;
    totals.rows += done.rows;
    totals.batches += 1;
    if (request.progress) request.progress(totals.rows);
    // A cancel counts until the last batch is in, as it does between
    // batches sent one at a time: the batches already sent are undone.
    if ((!flight.empty() || !rows.empty()) && request.cancel.is_cancelled()) cancelled = true;
  }
  if (!lost && !pq::leave_pipeline(c)) lost = true;
  if (cancelled || refused || source.failure() || lost) {
    if (!lost) (void)co_await pq::exec(c, "rollback", {}, true);
    if (refused)
      co_return err(AppError::internal(std::string(kServerRefusedBatchStarting) + std::to_string(refused->first + 1) +
                                       ": " + display(refused->second)));
    if (cancelled) co_return err(AppError::cancelled());
    if (const auto& failed = source.failure()) co_return err(*failed);
    co_return err(AppError::internal(display(pq::classify_conn(c))));
  }
  if (auto cm = co_await pq::exec(c, "commit", {}, true); !cm.ok())
    co_return err(AppError::internal(display(cm.error())));
  co_return totals;
}

// ---- insert script target -----------------------------------------------------------------

Answer<std::optional<InsertTarget>> PostgresConnection::insert_script(std::string sql) {
  if (auto e = co_await ready()) co_return err(*e);
  auto cols = co_await describe_statement(sql);
  if (!cols.ok()) co_return err(cols.error());
  std::optional<std::uint32_t> oid;
  for (const auto& m : *cols) {
    if (!m.origin) continue;
    auto rel = std::get<ColumnAddress::Numbered>(m.origin->value).relation;
    if (!oid) oid = rel;
    else if (*oid != rel) co_return std::optional<InsertTarget>{};
  }
  if (!oid) co_return std::optional<InsertTarget>{};
  auto rel = co_await pq::exec(conn_.get(),
                               "select n.nspname::text, c.relname::text from pg_catalog.pg_class c join "
                               "pg_catalog.pg_namespace n on n.oid = c.relnamespace where c.oid = $1::oid",
                               pq::params(std::to_string(*oid)));
  if (!rel.ok()) co_return err(rel.error());
  if (PQntuples(rel->get()) != 1) co_return std::optional<InsertTarget>{};
  auto names = co_await pq::exec(conn_.get(),
                                 "select a.attnum::text, a.attname::text from pg_catalog.pg_attribute a where "
                                 "a.attrelid = $1::oid and a.attnum > 0 and not a.attisdropped",
                                 pq::params(std::to_string(*oid)));
  if (!names.ok()) co_return err(names.error());
  std::map<int, std::string> by_num;
  for (int i = 0; i < PQntuples(names->get()); ++i)
    by_num[std::stoi(*pq::cell(names->get(), i, 0))] = *pq::cell(names->get(), i, 1);
  InsertTarget t;
  t.relation = qualified_name(*pq::cell(rel->get(), 0, 0), *pq::cell(rel->get(), 0, 1));
  for (const auto& m : *cols) {
    if (!m.origin) co_return std::optional<InsertTarget>{};
    auto att = std::get<ColumnAddress::Numbered>(m.origin->value).attnum;
    auto it = by_num.find(att);
    if (att < 1 || it == by_num.end()) co_return std::optional<InsertTarget>{};
    t.columns.push_back(quote_identifier(it->second));
  }
  t.preamble = {"set standard_conforming_strings = on", "set datestyle = 'ISO, MDY'"};
  // E'' literals read back the same whatever standard_conforming_strings is.
  t.literal = LiteralKind::EscapeText;
  co_return std::optional<InsertTarget>(std::move(t));
}

// ---- operations whose bodies belong to the catalogue and DDL code -----------------------

// The catalogue's readers run on this connection through its runner.
#define QV_CATALOG_RUNNER(run)                                   \
  if (!conn_ || is_closed()) co_return err(connection_closed()); \
  if (auto e = co_await ready()) co_return err(*e);              \
  auto run = catalog_runner(*this);                              \
  if (!run) co_return err(connection_closed())

Answer<std::vector<TreeNode>> PostgresConnection::children(ObjectPath path, bool include_system) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_tree_level(std::move(*run), flavour_, std::move(path), include_system);
}
Answer<std::vector<OutlineRelation>> PostgresConnection::outline(ObjectPath schema) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_column_batch(std::move(*run), flavour_, std::move(schema));
}
Answer<std::vector<TreeNode>> PostgresConnection::search(std::string needle, std::uint32_t limit) {
  QV_CATALOG_RUNNER(run);
  co_return co_await search_relations(std::move(*run), flavour_, std::move(needle), limit);
}
Answer<DumpPlan> PostgresConnection::dump_plan(ObjectPath node) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_dump_plan(std::move(*run), std::move(node));
}
Answer<Diagram> PostgresConnection::diagram(ObjectPath schema) {
  if (!capabilities().has(Duty::Diagram)) co_return err(refuse(phrase::kDiagramOfForeignKeys));
  QV_CATALOG_RUNNER(run);
  co_return co_await read_diagram(std::move(*run), flavour_, std::move(schema));
}
Answer<std::vector<Usage>> PostgresConnection::usages(ObjectPath object, std::optional<std::string> column) {
  if (!capabilities().has(Duty::Usages)) co_return err(refuse(phrase::kUsages));
  QV_CATALOG_RUNNER(run);
  co_return co_await read_usages(std::move(*run), flavour_, std::move(object), std::move(column));
}
Answer<std::vector<std::string>> PostgresConnection::type_members(ObjectPath type) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_type_members(std::move(*run), std::move(type));
}
Answer<SchemaSnapshot> PostgresConnection::snapshot(ObjectPath schema) {
  if (!capabilities().has(Duty::Snapshot)) co_return err(refuse(phrase::kSnapshotOfKeys));
  QV_CATALOG_RUNNER(run);
  co_return co_await read_snapshot(std::move(*run), flavour_, std::move(schema));
}
#undef QV_CATALOG_RUNNER
Answer<std::vector<std::string>> PostgresConnection::render_ddl(DdlChange change) {
  if (!conn_) co_return err(connection_closed());
  auto statements = render_change(change);
  if (!statements) co_return err(AppError::internal(render_fault_sentence(statements.error())));
  co_return std::move(*statements);
}
Answer<DdlReport> PostgresConnection::execute_ddl(DdlChange change) {
  if (!conn_) co_return err(connection_closed());
  auto statements = render_change(change);
  if (!statements) co_return err(AppError::internal(render_fault_sentence(statements.error())));
  if (auto e = co_await ready()) co_return err(*e);
  // Only what the server says while this change runs goes into the report.
  (void)notices_->take();
  for (const auto& sql : *statements) {
    // The extended protocol without parameters: the server takes exactly one
    // command, so a spliced type or expression holding "; drop ..." is
    // refused rather than run. No transaction is begun or ended here.
    auto sent = co_await pq::exec(conn_.get(), sql);
    if (!sent.ok()) co_return err(sent.error());
  }
  DdlReport report;
  report.sent = std::move(*statements);
  report.reversible = change_is_reversible(change);
  report.notices = notices_->take();
  co_return report;
}

}  // namespace qv::driver::postgres
