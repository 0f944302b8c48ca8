// The operations of a MySQL connection that the record answers itself, and
// the lock every other operation begins with.
#include "connection.h"

#include <cctype>

#include "messages.h"
#include "qv/driver/refusal.h"
#include "qv/sqltext/tokens.h"

namespace qv::driver::mysql {

namespace {

// Whether the text may set the session's sql_mode before a later part of it
// is read (SET sql_mode, SET STATEMENT sql_mode = ... FOR, @@sql_mode).
bool names_sql_mode(std::string_view sql) {
  constexpr std::string_view word = "sql_mode";
  for (std::size_t i = 0; i + word.size() <= sql.size(); ++i) {
    std::size_t k = 0;
    while (k < word.size() && std::tolower(static_cast<unsigned char>(sql[i + k])) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<AppError> refuse_misread(const client::Connection& c, std::string_view sql) {
  if (sqltext::mysql_reads_alike_without_backslash_escapes(sql)) return std::nullopt;
  if (c.reads_backslash_escapes() && !names_sql_mode(sql)) return std::nullopt;
  return AppError::refused(std::string(msg::kMisreadBackslash));
}

MysqlConnection::MysqlConnection(rt::Runtime& rt, std::unique_ptr<client::Connection> c, Flavour flavour,
                                 std::optional<std::string> release)
    : DriverConnection(DbKind::Mysql),
      rt_(rt),
      slot_(std::make_shared<ClientSlot>()),
      flavour_(flavour),
      release_(std::move(release)) {
  slot_->connection = std::move(c);
}

// A connection dropped without close: the client connection goes with the
// last holder of the slot (a statement reader may still be draining).
MysqlConnection::~MysqlConnection() = default;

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
  co_return Locked{std::move(*g), std::move(slot)};
}

boost::asio::awaitable<void> MysqlConnection::close() {
  closed_ = true;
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
  const auto open = held->c().transaction_open();
  if (!open) co_return TxStatus{TxState::Unknown, std::nullopt};
  co_return TxStatus{*open ? TxState::Open : TxState::Idle, std::nullopt};
}

}  // namespace qv::driver::mysql
