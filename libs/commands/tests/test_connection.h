// A driver connection for command tests: answers what its script says for
// the edit, transaction and size operations, records every call, and refuses
// everything else.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qv/driver/driver.h"
#include "qv/runtime/clock.h"
#include "qv/session/session.h"

namespace qv::commands::testing {

struct FakeConnScript {
  std::mutex m;
  std::vector<std::string>
      calls;  // "editability SQL", "render", "state", "write join=1", "verb 0", "size", "close", "usages"
  driver::TxStatus tx{driver::TxState::Idle, std::nullopt};
  std::optional<AppError> state_error;
  std::optional<AppError> verb_error;
  driver::Editability verdict{driver::EditRefusal{driver::RefusalCode::NoKey, std::string("t")}};
  driver::EditReport report;
  std::optional<std::string> size;
  std::optional<driver::EditRequest> last_request;
  std::optional<std::vector<driver::Usage>> usages;  // what usages answers; none: not in this test
  std::function<void()> on_close;                    // runs (outside the lock) as the connection closes

  void record(std::string c) {
    std::lock_guard l(m);
    calls.push_back(std::move(c));
  }
  int count(const std::string& c) {
    std::lock_guard l(m);
    return static_cast<int>(std::count(calls.begin(), calls.end(), c));
  }
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(calls, {});
  }
};

class FakeConn final : public driver::DriverConnection {
 public:
  explicit FakeConn(std::shared_ptr<FakeConnScript> s) : DriverConnection(DbKind::Postgres), s_(std::move(s)) {}
  template <class T>
  using A = driver::Answer<T>;
  static AppError no() { return AppError::internal("not in this test"); }

  driver::Capabilities capabilities() const override { return {}; }
  std::optional<driver::ServerVariant> variant() const override { return std::nullopt; }
  std::optional<std::string> release() const override { return std::nullopt; }
  A<std::optional<std::string>> database_bytes() override {
    s_->record("size");
    co_return s_->size;
  }
  bool is_closed() const override { return false; }
  boost::asio::awaitable<void> close() override {
    s_->record("close");
    if (s_->on_close) s_->on_close();
    co_return;
  }
  A<std::unique_ptr<driver::ResultStream>> execute_query(const driver::StatementRequest&) override {
    co_return err(no());
  }
  A<std::vector<driver::SettingPair>> read_settings() override { co_return err(no()); }
  A<void> write_settings(std::vector<driver::SettingPair>) override { co_return err(no()); }
  A<std::optional<driver::PlanEstimate>> estimate(std::string) override { co_return err(no()); }
  A<driver::QueryPlan> explain(std::string, bool) override { co_return err(no()); }
  A<std::vector<driver::TreeNode>> children(driver::ObjectPath, bool) override { co_return err(no()); }
  A<std::vector<driver::OutlineRelation>> outline(driver::ObjectPath) override { co_return err(no()); }
  A<std::vector<driver::TreeNode>> search(std::string, std::uint32_t) override { co_return err(no()); }
  A<driver::Editability> editability(std::string sql) override {
    s_->record("editability " + sql);
    co_return s_->verdict;
  }
  A<driver::EditReport> write_edits(const driver::EditRequest& request) override {
    s_->record(std::string("write join=") + (request.in_transaction ? "1" : "0"));
    {
      std::lock_guard l(s_->m);
      s_->last_request = request;
    }
    co_return s_->report;
  }
  A<std::vector<std::string>> render_edits(std::string sql, driver::EditSet set) override {
    s_->record("render");
    std::vector<std::string> out;
    for (const auto& r : set.rows) out.push_back(sql + " /* row " + std::to_string(r.row) + " */");
    co_return out;
  }
  A<driver::DumpPlan> dump_plan(driver::ObjectPath) override { co_return err(no()); }
  A<std::optional<driver::InsertTarget>> insert_script(std::string) override { co_return err(no()); }
  A<driver::TxStatus> transaction_state() override {
    s_->record("state");
    if (s_->state_error) co_return err(*s_->state_error);
    co_return s_->tx;
  }
  A<driver::TxResult> transaction_verb(driver::TxCommand command) override {
    s_->record("verb " + std::to_string(static_cast<int>(command)));
    if (s_->verb_error) co_return err(*s_->verb_error);
    driver::TxResult r;
    r.before = s_->tx.state;
    s_->tx = command == driver::TxCommand::Begin ? driver::TxStatus{driver::TxState::Open, std::uint64_t{0}}
                                                 : driver::TxStatus{driver::TxState::Idle, std::nullopt};
    r.after = s_->tx;
    co_return r;
  }
  A<driver::LoadTotals> load(const driver::TableLoadRequest&) override { co_return err(no()); }
  A<driver::Diagram> diagram(driver::ObjectPath) override { co_return err(no()); }
  A<std::vector<driver::Usage>> usages(driver::ObjectPath, std::optional<std::string>) override {
    s_->record("usages");
    if (!s_->usages) co_return err(no());
    co_return *s_->usages;
  }
  A<std::vector<std::string>> type_members(driver::ObjectPath) override { co_return err(no()); }
  A<std::vector<driver::ServerSession>> server_sessions(std::vector<std::string>) override { co_return err(no()); }
  A<std::vector<std::string>> own_session_ids() override { co_return err(no()); }
  A<bool> cancel_session(std::string, std::vector<std::string>) override { co_return err(no()); }
  A<bool> end_session(std::string, std::vector<std::string>) override { co_return err(no()); }
  A<driver::SchemaSnapshot> snapshot(driver::ObjectPath) override { co_return err(no()); }
  A<std::vector<std::string>> render_ddl(driver::DdlChange) override { co_return err(no()); }
  A<driver::DdlReport> execute_ddl(driver::DdlChange, rt::CancelSignal) override { co_return err(no()); }

 private:
  std::shared_ptr<FakeConnScript> s_;
};

// Puts a session on one FakeConn into the registry.
inline void insert_fake_session(session::SessionRegistry& registry, const std::string& id,
                                const std::string& connection_id, std::shared_ptr<FakeConnScript> script,
                                Access access = Access::ReadWrite) {
  session::SessionEntry e;
  e.info.id = SessionId{id};
  e.info.connection_id = ConnectionId{connection_id};
  e.info.access = access;
  e.last_used = registry.clock().steady_now();
  e.work_handle = std::make_shared<session::ConnectionHandle>(std::make_unique<FakeConn>(std::move(script)));
  e.meta_handle = e.work_handle;
  auto r = registry.insert_session(id, std::move(e));
  if (!r) throw std::runtime_error("session not inserted");
}

}  // namespace qv::commands::testing
