#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::sqlite {

namespace {
class SqliteDriver final : public DatabaseDriver {
 public:
  explicit SqliteDriver(rt::Runtime& rt) : rt_(rt) {}
  DbKind kind() const override { return DbKind::Sqlite; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(DbKind::Sqlite); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                             std::optional<Transport> transport) const override {
    return open_sqlite(rt_, request, std::move(transport));
  }
  Answer<void> create_file(std::string path) const override { return create_sqlite_file(rt_, std::move(path)); }

  // No boolean type and no moment type: a moment is its UTC text.
  CopyForms copy_forms() const override {
    return CopyForms{BinaryText::BackslashHex, true, TruthForm::Digits, InstantForm::UtcWithoutOffset};
  }

 private:
  rt::Runtime& rt_;
};
}  // namespace

std::shared_ptr<DatabaseDriver> make_sqlite_driver(rt::Runtime& runtime) {
  return std::make_shared<SqliteDriver>(runtime);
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

Answer<std::vector<SettingPair>> SqliteConnection::read_settings() { co_return std::vector<SettingPair>{}; }
Answer<void> SqliteConnection::write_settings(std::vector<SettingPair>) { co_return Result<void, AppError>{}; }
Answer<std::optional<PlanEstimate>> SqliteConnection::estimate(std::string) {
  co_return std::optional<PlanEstimate>{};
}
Answer<std::vector<OutlineRelation>> SqliteConnection::outline(ObjectPath) {
  co_return std::vector<OutlineRelation>{};
}

Answer<std::vector<Usage>> SqliteConnection::usages(ObjectPath, std::optional<std::string>) {
  co_return err(refuse(phrase::kUsages));
}
Answer<std::vector<std::string>> SqliteConnection::type_members(ObjectPath) {
  co_return err(refuse(phrase::kTypeMembers));
}
Answer<std::vector<ServerSession>> SqliteConnection::server_sessions(std::vector<std::string>) {
  co_return err(refuse(phrase::kWhoElseIsConnected));
}
Answer<std::vector<std::string>> SqliteConnection::own_session_ids() {
  co_return err(refuse(phrase::kWhoElseIsConnected));
}
Answer<bool> SqliteConnection::cancel_session(std::string, std::vector<std::string>) {
  co_return err(refuse(phrase::kCancelSession));
}
Answer<bool> SqliteConnection::end_session(std::string, std::vector<std::string>) {
  co_return err(refuse(phrase::kEndSession));
}
Answer<std::vector<std::string>> SqliteConnection::render_ddl(DdlChange) {
  co_return err(refuse(phrase::kChangingStructure));
}
Answer<DdlReport> SqliteConnection::execute_ddl(DdlChange) { co_return err(refuse(phrase::kChangingStructure)); }

}  // namespace qv::driver::sqlite
