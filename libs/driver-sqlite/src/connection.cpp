#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::sqlite {

std::shared_ptr<DatabaseDriver> make_sqlite_driver(rt::Runtime& runtime) {
  // No boolean type and no moment type: a moment is its UTC text. A column
  // of no declared type keeps the class it is given, so the load reads the
  // copy's letters.
  CopyForms forms{BinaryText::BackslashHex, true, TruthForm::Digits, InstantForm::UtcWithoutOffset};
  forms.reads_stored_as = true;
  return make_driver(
      DbKind::Sqlite,
      [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
        return open_sqlite(runtime, request, std::move(transport));
      },
      forms, [&runtime](std::string path) { return create_sqlite_file(runtime, std::move(path)); });
}

void install_sqlite_driver(DriverRegistry& registry, rt::Runtime& runtime) {
  registry.install(make_sqlite_driver(runtime));
}

std::string library_version() { return sqlite3_libversion(); }

AppError refuse(std::string_view phrase) { return refusal(DbKind::Sqlite, phrase); }

boost::asio::awaitable<Result<rt::AsyncMutex::Guard, AppError>> take_lock(Handle& h) {
  auto g = co_await h.lock().lock();
  if (!g) co_return err(AppError::cancelled());
  co_return std::move(*g);
}

Capabilities SqliteConnection::capabilities() const { return kind_capabilities_of(DbKind::Sqlite); }

Answer<std::optional<std::string>> SqliteConnection::database_bytes() {
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  std::int64_t bytes = 0;
  auto r = each_row(h_->db(), "select page_count * page_size from pragma_page_count(), pragma_page_size()", {},
                    [&](sqlite3_stmt* s) { bytes = int_at(s, 0); });
  if (!r) co_return err(app_error(r.error()));
  co_return std::optional<std::string>(std::to_string(bytes));
}

boost::asio::awaitable<void> SqliteConnection::close() {
  closed_ = true;
  // Waits until the operation holding the handle has ended; the handle
  // itself is closed when the last holder lets go of it.
  auto g = co_await h_->lock().lock();
  (void)g;
}

namespace {

TxStatus status_of(sqlite3* db) { return TxStatus{sqlite3_get_autocommit(db) ? TxState::Idle : TxState::Open, {}}; }

}  // namespace

Answer<TxStatus> SqliteConnection::transaction_state() {
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  co_return status_of(h_->db());
}

Answer<TxResult> SqliteConnection::transaction_verb(TxCommand command) {
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  sqlite3* db = h_->db();
  TxStatus before = status_of(db);
  const char* text = command == TxCommand::Begin ? "begin" : command == TxCommand::Commit ? "commit" : "rollback";
  if (auto r = exec(db, text); !r) co_return err(app_error(r.error()));
  co_return TxResult{before.state, status_of(db)};
}

}  // namespace qv::driver::sqlite
