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

  // bytea reads "\x" and hexadecimal digits as its bytes.
  CopyForms copy_forms() const override {
    return CopyForms{BinaryText::BackslashHex, true, TruthForm::Words, InstantForm::Utc};
  }

 private:
  rt::Runtime& rt_;
};
}  // namespace

std::shared_ptr<DatabaseDriver> make_postgres_driver(rt::Runtime& runtime) {
  return std::make_shared<PostgresDriver>(runtime);
}

}  // namespace qv::driver::postgres
