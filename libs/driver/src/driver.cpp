#include "qv/driver/driver.h"

#include <unistd.h>

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- the default operations ----------------------------------------------------------

AppError DriverConnection::default_refusal(std::string_view phrase) const { return refusal(refusing_kind_, phrase); }

std::optional<ServerVariant> DriverConnection::variant() const { return std::nullopt; }
std::optional<std::string> DriverConnection::release() const { return std::nullopt; }
Answer<std::optional<std::string>> DriverConnection::database_bytes() { co_return std::optional<std::string>{}; }
Answer<std::vector<SettingPair>> DriverConnection::read_settings() { co_return std::vector<SettingPair>{}; }
Answer<void> DriverConnection::write_settings(std::vector<SettingPair>) { co_return Done{}; }
Answer<std::optional<PlanEstimate>> DriverConnection::estimate(std::string) { co_return std::optional<PlanEstimate>{}; }
Answer<QueryPlan> DriverConnection::explain(std::string, bool) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).explain));
}
Answer<std::vector<OutlineRelation>> DriverConnection::outline(ObjectPath) { co_return std::vector<OutlineRelation>{}; }
Answer<std::vector<TreeNode>> DriverConnection::search(std::string, std::uint32_t) {
  co_return err(default_refusal(phrase::kTreeSearch));
}
Answer<Editability> DriverConnection::editability(std::string) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).editability));
}
Answer<EditReport> DriverConnection::write_edits(const EditRequest&) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).write_edits));
}
Answer<std::vector<std::string>> DriverConnection::render_edits(std::string, EditSet) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).render_edits));
}
Answer<DumpPlan> DriverConnection::dump_plan(ObjectPath) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).dump_plan));
}
Answer<std::optional<InsertTarget>> DriverConnection::insert_script(std::string) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).insert_script));
}
// Unknown rather than Idle: Idle would claim that no transaction is open.
Answer<TxStatus> DriverConnection::transaction_state() { co_return TxStatus{TxState::Unknown, std::nullopt}; }
Answer<TxResult> DriverConnection::transaction_verb(TxCommand) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).transaction_verb));
}
Answer<LoadTotals> DriverConnection::load(const TableLoadRequest&) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).load));
}
Answer<Diagram> DriverConnection::diagram(ObjectPath) { co_return err(default_refusal(phrase::kDiagram)); }
Answer<std::vector<Usage>> DriverConnection::usages(ObjectPath, std::optional<std::string>) {
  co_return err(default_refusal(phrase::kUsages));
}
Answer<std::vector<std::string>> DriverConnection::type_members(ObjectPath) {
  co_return err(default_refusal(phrase::kTypeMembers));
}
Answer<std::vector<ServerSession>> DriverConnection::server_sessions(std::vector<std::string>) {
  co_return err(default_refusal(phrase::kWhoElseIsConnected));
}
Answer<std::vector<std::string>> DriverConnection::own_session_ids() {
  co_return err(default_refusal(phrase::kWhoElseIsConnected));
}
Answer<bool> DriverConnection::cancel_session(std::string, std::vector<std::string>) {
  co_return err(default_refusal(phrase::kCancelSession));
}
Answer<bool> DriverConnection::end_session(std::string, std::vector<std::string>) {
  co_return err(default_refusal(phrase::kEndSession));
}
Answer<SchemaSnapshot> DriverConnection::snapshot(ObjectPath) {
  co_return err(default_refusal(refusal_phrases(refusing_kind_).snapshot));
}
Answer<std::vector<std::string>> DriverConnection::render_ddl(DdlChange) {
  co_return err(default_refusal(phrase::kChangingStructure));
}
Answer<DdlReport> DriverConnection::execute_ddl(DdlChange, rt::CancelSignal) {
  co_return err(default_refusal(phrase::kChangingStructure));
}

boost::asio::awaitable<bool> DriverConnection::settle() { co_return true; }
bool DriverConnection::cancel_on_its_way() const { return false; }
bool DriverConnection::answers_its_cancel() const { return false; }
std::optional<std::vector<std::string>> DriverConnection::own_session_ids_now() const { return std::nullopt; }
void DriverConnection::keep_read_only_from_now() {}

// ---- the kinds ---------------------------------------------------------------------------

Answer<void> DatabaseDriver::create_file(std::string) const {
  co_return err(AppError::refused(std::string(kNotAFileKind)));
}

namespace {
// The driver of every kind this build carries: nothing but its kind and how
// it opens (and, for a file kind, creates) differs from one kind to another.
class KindDriver final : public DatabaseDriver {
 public:
  KindDriver(DbKind kind, OpenFunction open, CopyForms forms, CreateFunction create)
      : kind_(kind), open_(std::move(open)), forms_(forms), create_(std::move(create)) {}
  DbKind kind() const override { return kind_; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(kind_); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                            std::optional<Transport> transport) const override {
    return open_(request, std::move(transport));
  }
  Answer<void> create_file(std::string path) const override {
    return create_ ? create_(std::move(path)) : DatabaseDriver::create_file(std::move(path));
  }
  CopyForms copy_forms() const override { return forms_; }

 private:
  DbKind kind_;
  OpenFunction open_;
  CopyForms forms_;
  CreateFunction create_;
};

// A row of the driver table whose driver this build does not carry.
class AbsentDriver final : public DatabaseDriver {
 public:
  explicit AbsentDriver(DbKind k) : kind_(k) {}
  DbKind kind() const override { return kind_; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(kind_); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest&,
                                                            std::optional<Transport>) const override {
    co_return err(refusal(kind_, phrase::kConnection, kNotInThisBuild));
  }

 private:
  DbKind kind_;
};
}  // namespace

std::shared_ptr<DatabaseDriver> make_driver(DbKind kind, OpenFunction open, CopyForms forms, CreateFunction create) {
  return std::make_shared<KindDriver>(kind, std::move(open), forms, std::move(create));
}

DriverRegistry::DriverRegistry() {
  rows_.reserve(kDbKindCount);
  for (std::size_t i = 0; i < kDbKindCount; ++i)
    rows_.push_back(std::make_shared<AbsentDriver>(static_cast<DbKind>(i)));
}

void DriverRegistry::install(std::shared_ptr<const DatabaseDriver> driver) {
  if (!driver) return;
  rows_[static_cast<std::size_t>(driver->kind())] = std::move(driver);
}

const DatabaseDriver& DriverRegistry::driver_for(DbKind kind) const { return *rows_[static_cast<std::size_t>(kind)]; }

std::shared_ptr<const DatabaseDriver> DriverRegistry::shared_driver_for(DbKind kind) const {
  return rows_[static_cast<std::size_t>(kind)];
}

}  // namespace qv::driver
