#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::postgres {

namespace {
class PostgresDriver final : public DatabaseDriver {
 public:
  explicit PostgresDriver(rt::Runtime& rt) : rt_(rt) {}
  DbKind kind() const override { return DbKind::Postgres; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(DbKind::Postgres); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                             std::optional<Transport> transport) const override {
    return open_postgres(rt_, request, std::move(transport));
  }

 private:
  rt::Runtime& rt_;
};
}  // namespace

std::shared_ptr<DatabaseDriver> make_postgres_driver(rt::Runtime& runtime) {
  return std::make_shared<PostgresDriver>(runtime);
}

// Grid editing of PostgreSQL results comes with the editability facts reader.
Answer<Editability> PostgresConnection::editability(std::string) {
  switch (flavour_) {
    case PostgresFlavour::postgres:
    case PostgresFlavour::opengauss:
    case PostgresFlavour::greenplum:
    case PostgresFlavour::yugabyte:
    case PostgresFlavour::cockroachdb: break;
    default: co_return Editability{EditRefusal{RefusalCode::DriverCannotSay, std::nullopt}};
  }
  if (!conn_) co_return err(connection_closed());
  co_return Editability{EditRefusal{RefusalCode::DriverCannotSay, std::nullopt}};
}

Answer<EditReport> PostgresConnection::write_edits(const EditRequest&) {
  if (!conn_) co_return err(connection_closed());
  co_return err(AppError::query("this result is not editable"));
}

Answer<std::vector<std::string>> PostgresConnection::render_edits(std::string, EditSet) {
  if (!conn_) co_return err(connection_closed());
  co_return err(AppError::query("this result is not editable"));
}

}  // namespace qv::driver::postgres
