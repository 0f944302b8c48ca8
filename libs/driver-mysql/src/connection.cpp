// The operations of a MySQL connection that the record answers itself, and
// the lock every other operation begins with.
#include "connection.h"

#include <cctype>
#include <set>

#include "catalog_rows.h"
#include "messages.h"
#include "qv/driver/refusal.h"
#include "qv/sqltext/names.h"
#include "qv/sqltext/tokens.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::mysql {

namespace {

// Whether the text may set the session's sql_mode before a later part of it
// is read (SET sql_mode, SET STATEMENT sql_mode = ... FOR, @@sql_mode).
bool names_sql_mode(std::string_view sql) {
  constexpr std::string_view word = "sql_mode";
  for (std::size_t i = 0; i + word.size() <= sql.size(); ++i)
    if (qv::text::ascii_iequals(sql.substr(i, word.size()), word)) return true;
  return false;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> add_sql_mode_flags(client::Connection& c,
                                                                      std::initializer_list<std::string_view> flags) {
  auto now = co_await c.query_all("select @@session.sql_mode");
  if (!now || now->rows.empty()) co_return std::nullopt;
  std::string was = cell_text(now->rows.front(), 0);
  std::string wanted = was;
  for (std::string_view flag : flags)
    if (("," + was + ",").find("," + std::string(flag) + ",") == std::string::npos)
      wanted += (wanted.empty() ? "" : ",") + std::string(flag);
  if (wanted == was || !co_await c.execute("set sql_mode = " + text_literal(wanted))) co_return std::nullopt;
  co_return was;
}

std::optional<AppError> refuse_misread(const client::Connection& c, std::string_view sql) {
  if (sqltext::mysql_reads_alike_without_backslash_escapes(sql)) return std::nullopt;
  if (c.reads_backslash_escapes() && !names_sql_mode(sql)) return std::nullopt;
  return AppError::refused(std::string(msg::kMisreadBackslash));
}

namespace {

// The text's calls of stored functions (which can do what their body says,
// unseen) and of functions that act outside the transaction, for a device.
boost::asio::awaitable<std::optional<AppError>> check_device_calls(client::Connection& c, std::string_view sql) {
  const sqltext::StatementNames names = sqltext::statement_names(sqltext::Dialect::Mysql, sql);
  for (const auto& call : names.calls)
    if (sqltext::acts_outside_transaction(sqltext::Kind::Mysql, call.back()))
      co_return AppError::refused(std::string(msg::kDeviceCallsOutside) + call.back());
  if (names.calls.empty() && names.chains.empty()) co_return std::nullopt;
  // An unqualified call names a function of the current database; a stored
  // function is also reached from inside a view the text reads, whose kept
  // definition writes each call as `name`( or `schema`.`name`(.
  std::string unqualified, qualified, read;
  auto add = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
  for (const auto& call : names.calls) {
    if (call.size() >= 2)
      add(qualified, "(" + text_literal(call[call.size() - 2]) + ", " + text_literal(call.back()) + ")");
    else add(unqualified, text_literal(call.back()));
  }
  // A view reads other views, and each may call a stored function: the
  // views are followed through their kept definitions until none is new.
  // (The server keeps no list of what a view reads.)
  std::set<std::string> seen;
  std::vector<std::string> frontier;
  for (const auto& chain : names.chains)
    for (const auto& part : chain) frontier.push_back(part);
  while (!frontier.empty()) {
    std::string names_read;
    for (auto& part : frontier)
      if (seen.insert(part).second) add(names_read, text_literal(part));
    frontier.clear();
    if (names_read.empty()) break;
    add(read, names_read);
    auto views = co_await c.query_all("select view_definition from information_schema.views where table_name in (" +
                                      names_read + ")");
    if (!views) co_return to_app_error(views.error());
    for (const auto& row : views->rows) {
      if (!row[0]) continue;
      const sqltext::StatementNames inside = sqltext::statement_names(sqltext::Dialect::Mysql, *row[0]);
      for (const auto& call : inside.calls)
        if (sqltext::acts_outside_transaction(sqltext::Kind::Mysql, call.back()))
          co_return AppError::refused(std::string(msg::kDeviceCallsOutside) + call.back());
      for (const auto& chain : inside.chains)
        for (const auto& part : chain) frontier.push_back(part);
    }
  }
  std::string reach;
  if (!unqualified.empty()) reach = "(r.routine_schema = database() and r.routine_name in (" + unqualified + "))";
  if (!qualified.empty())
    reach += std::string(reach.empty() ? "" : " or ") + "(r.routine_schema, r.routine_name) in (" + qualified + ")";
  if (!read.empty())
    reach += std::string(reach.empty() ? "" : " or ") +
             "exists (select 1 from information_schema.views v where v.table_name in (" + read +
             ") and instr(v.view_definition, concat('`', r.routine_name, '`(')) > 0)";
  std::string sql_text =
      "select 'function', r.routine_schema, r.routine_name from information_schema.routines r where "
      "r.routine_type = 'FUNCTION' and (" +
      reach + ")";
  // A table of an engine that reads another server (FederatedX, Spider,
  // CONNECT's remote types) runs its statement there on a connection of its
  // own, which is not read-only: a view on the far side that writes, writes.
  // Only the engine is asked, which the server answers from the table's
  // definition without reaching the far server.
  if (!read.empty())
    sql_text +=
        " union all select 'foreign', t.table_schema, t.table_name from information_schema.tables t where "
        "t.table_name in (" +
        read + ") and t.engine in ('FEDERATED', 'SPIDER', 'CONNECT')";
  sql_text += " order by 1 desc, 2, 3 limit 1";
  auto rows = co_await c.query_all(sql_text);
  if (!rows) co_return to_app_error(rows.error());
  if (!rows->rows.empty()) {
    const auto& row = rows->rows.front();
    const std::string shown = row[1].value_or("") + "." + row[2].value_or("");
    if (row[0] == std::optional<std::string>("foreign"))
      co_return AppError::refused(std::string(msg::kDeviceReadsForeign) + shown);
    co_return AppError::refused(std::string(msg::kDeviceCallsOwnFunction) + shown);
  }
  co_return std::nullopt;
}

}  // namespace

namespace {

// Whether the text's first word ends the open transaction.
bool ends_transaction(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  const std::string word = qv::text::ascii_lower(sql.substr(i, j - i));
  return word == "rollback" || word == "commit";
}

}  // namespace

boost::asio::awaitable<std::optional<AppError>> keep_read_only(client::Connection& c, TextGuard guard,
                                                               std::string_view sql) {
  if (guard.device)
    if (auto refused = co_await check_device_calls(c, sql)) co_return refused;
  // A session marked read-only after it connected still runs every
  // statement of a text, and a function called in one may turn the session
  // read-write for the ones after it: from its next text on, it takes one.
  // A transaction it holds open then was begun read-write, and "set session
  // transaction read only" reaches only the ones after it: nothing but its
  // end is sent until it has ended (a sequence moved on inside it would stay
  // moved).
  if (guard.configured && !c.one_statement_per_text()) {
    auto one = co_await c.take_one_statement_per_text();
    if (!one) co_return to_app_error(one.error());
    c.note_read_write_transaction_open(c.transaction_open() == true);
  }
  if (c.read_write_transaction_open()) {
    if (c.transaction_open() == false) c.note_read_write_transaction_open(false);
    else if (!ends_transaction(sql)) co_return AppError::refused(std::string(msg::kConnectionReadOnlyOpen));
  }
  if (!guard.session) co_return std::nullopt;
  auto set = co_await c.execute("set session transaction read only");
  if (!set) co_return to_app_error(set.error());
  co_return std::nullopt;
}

boost::asio::awaitable<void> let_go_of_locks(client::Connection& c, TextGuard guard) {
  if (!guard.configured || c.broken()) co_return;
  // A server without the function keeps no named locks this way either.
  (void)co_await c.execute("do release_all_locks()");
}

MysqlConnection::MysqlConnection(rt::Runtime& rt, std::unique_ptr<client::Connection> c, Flavour flavour,
                                 std::optional<std::string> release, std::shared_ptr<Killer> killer)
    : DriverConnection(DbKind::Mysql),
      rt_(rt),
      slot_(std::make_shared<ClientSlot>()),
      flavour_(flavour),
      release_(std::move(release)),
      killer_(killer ? std::move(killer) : std::make_shared<Killer>(rt, nullptr, 0)) {
  slot_->connection = std::move(c);
}

// A connection dropped without close: the client connection goes with the
// last holder of the slot (a statement reader may still be draining), a
// kill still on its way is given up with it, and a statement still running
// on it is ended with its server session.
MysqlConnection::~MysqlConnection() {
  killer_->given_up();
  killer_->closing();
}

AppError MysqlConnection::refuse(std::string_view phrase) const { return refusal(DbKind::Mysql, phrase); }

boost::asio::awaitable<Result<Locked, AppError>> MysqlConnection::lock_client() {
  if (closed_) co_return err(connection_closed());
  auto slot = slot_;
  auto g = co_await slot->lock.lock();
  if (!g) co_return err(AppError::cancelled());
  // A call abandoned half-way by an earlier request leaves the connection in
  // no state to go on from: it is dropped, and the session layer opens anew.
  if (slot->connection && slot->connection->broken()) slot->connection.reset();
  if (!slot->connection) co_return err(connection_closed());
  // A kill sent for the statement before is answered before anything is
  // sent here: it names the thread, and would stop whatever runs on it.
  // Waited for under the lock, which the statement let go only once its
  // kill, if any, was on the fence.
  if (killer_->fence().in_flight() > 0) co_await killer_->fence().wait_clear();
  if (killer_->fence().unknown()) co_return err(AppError::connection(std::string(msg::kKillMayStillArrive), true));
  co_return Locked{std::move(*g), std::move(slot)};
}

boost::asio::awaitable<bool> MysqlConnection::settle() {
  co_await killer_->fence().wait_clear();
  co_return !killer_->fence().unknown();
}

bool MysqlConnection::cancel_on_its_way() const { return killer_->fence().in_flight() > 0; }

boost::asio::awaitable<void> MysqlConnection::close() {
  closed_ = true;
  killer_->closing();
  auto slot = slot_;
  std::unique_ptr<client::Connection> c;
  {
    auto g = co_await slot->lock.lock();
    c = std::move(slot->connection);
  }
  if (c) co_await c->close_gracefully();
}

Answer<TxStatus> MysqlConnection::transaction_state() {
  if (closed_) co_return err(connection_closed());
  // This build sends no transaction verbs of its own and keeps no age. But
  // every reply of the server says whether a transaction is open ("start
  // transaction" typed by the person, or autocommit turned off), and, with
  // nothing in flight under the lock, the last reply's word is the
  // session's state: idle is known as well as open. A load or copy must not
  // slip its rows into an open transaction, where the person's rollback
  // would take back rows reported as written. Only a handle whose flags
  // cannot be read leaves the state unknown.
  auto held = co_await lock_client();
  if (!held) co_return TxStatus{TxState::Unknown, std::nullopt};
  // A session whose server went reads as lost, not as the idle of its last answer.
  if (held->c().link_lost()) co_return err(app_error(client::failure_of(held->c().raw())));
  co_await held->c().refresh_status_after_error();
  // Read by the last answer alone, a session killed inside its transaction
  // would go on offering Commit on rows its server has rolled back.
  co_await held->c().confirm_open_transaction();
  if (held->c().link_lost()) co_return err(app_error(client::failure_of(held->c().raw())));
  const auto open = held->c().transaction_open();
  if (!open) co_return TxStatus{TxState::Unknown, std::nullopt};
  co_return TxStatus{*open ? TxState::Open : TxState::Idle, std::nullopt};
}

Answer<TxResult> MysqlConnection::transaction_verb(TxCommand command) {
  // The program never opens a transaction here itself (no manual commit for
  // this kind), so Begin keeps the interface's refusal. But the person can
  // open one by a statement (autocommit turned off, "start transaction"), the
  // window shows it from the server's status flags and offers to end it:
  // Commit and Roll back must then reach the server, or the offer would
  // always fail and the transaction stay open holding its locks.
  if (command == TxCommand::Begin) co_return co_await DriverConnection::transaction_verb(command);
  auto held = co_await lock_client();
  if (!held) co_return err(held.error());
  co_await held->c().refresh_status_after_error();
  auto state = [&] {
    const auto open = held->c().transaction_open();
    if (!open) return TxState::Unknown;
    return *open ? TxState::Open : TxState::Idle;
  };
  const TxState before = state();
  auto sent = co_await held->c().execute(command == TxCommand::Commit ? "commit" : "rollback");
  if (!sent && command == TxCommand::Commit && before == TxState::Open) co_return err(commit_failure(sent.error()));
  if (!sent) co_return err(app_error(sent.error()));
  co_return TxResult{before, TxStatus{state(), std::nullopt}};
}

}  // namespace qv::driver::mysql
