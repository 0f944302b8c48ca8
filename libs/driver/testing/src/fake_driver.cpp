#include "qv/driver/testing/fake_driver.h"
#include "qv/runtime/cancel.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qv/driver/capabilities.h"
#include "qv/driver/chunks.h"
#include "qv/driver/refusal.h"

namespace qv::driver::testing {

namespace asio = boost::asio;

FakeStatement counted_rows(std::size_t n, std::string column) {
  FakeStatement s;
  s.columns.push_back(ColumnMeta{std::move(column), "text", 25, ValueClass::Text, std::nullopt});
  for (std::size_t i = 1; i <= n; ++i) s.rows.push_back(Row{std::to_string(i)});
  return s;
}

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

class FakeStream final : public ResultStream {
 public:
  FakeStream(std::shared_ptr<FakeScript> script, FakeStatement st, const StatementRequest& req)
      : script_(std::move(script)),
        st_(std::move(st)),
        cancel_(req.cancel),
        builder_(req.request_id, st_.columns,
                 req.whole_values && !st_.cut_whole_values ? std::nullopt : std::optional<std::size_t>(kDisplayLimit),
                 st_.chunk_rows) {}
  ~FakeStream() override { script_->record("stream dropped"); }

  asio::awaitable<std::optional<Result<ResultItem, AppError>>> next() override {
    if (finished_) co_return std::nullopt;
    bool has_columns = !st_.columns.empty();
    bool error_due = st_.error && next_row_ >= st_.error_after_rows;
    while (has_columns && !error_due && next_row_ < st_.rows.size() && !builder_.full()) {
      if (st_.error && next_row_ >= st_.error_after_rows) break;
      for (const auto& c : st_.rows[next_row_])
        builder_.add_cell(c ? std::optional<std::string_view>(*c) : std::nullopt);
      builder_.end_row();
      ++next_row_;
    }
    error_due = st_.error && next_row_ >= st_.error_after_rows;
    if (has_columns && (builder_.full() || (builder_.rows() > 0 && error_due))) {
      co_await pause(st_.chunk_delay);
      co_return Result<ResultItem, AppError>(ResultItem(builder_.take()));
    }
    if (error_due) {
      finished_ = true;
      co_return Result<ResultItem, AppError>(err(*st_.error));
    }
    if (st_.stall) {
      // The rows gathered so far go out first; then the statement hangs
      // until the request is cancelled.
      if (has_columns && builder_.due_at_end()) co_return Result<ResultItem, AppError>(ResultItem(builder_.take()));
      co_await cancel_.wait();
      {
        std::lock_guard l(script_->m);
        ++script_->cancels_seen;
      }
      finished_ = true;
      co_return Result<ResultItem, AppError>(err(AppError::cancelled()));
    }
    if (st_.runs_until && !ran_on_) {
      // The rows gathered so far go out first; then the server runs on,
      // its cancel taken and ignored, until the test lets it end.
      if (has_columns && builder_.due_at_end()) co_return Result<ResultItem, AppError>(ResultItem(builder_.take()));
      ran_on_ = true;
      if (!co_await st_.runs_until->wait()) {
        script_->record("statement given up");
        finished_ = true;
        co_return std::nullopt;
      }
      if (st_.late_error) {
        finished_ = true;
        co_return Result<ResultItem, AppError>(err(*st_.late_error));
      }
      for (const auto& row : st_.late_rows) {
        for (const auto& c : row) builder_.add_cell(c ? std::optional<std::string_view>(*c) : std::nullopt);
        builder_.end_row();
      }
    }
    if (has_columns && builder_.due_at_end()) {
      co_await pause(st_.chunk_delay);
      co_return Result<ResultItem, AppError>(ResultItem(builder_.take()));
    }
    if (!notices_sent_ && !st_.notices.empty()) {
      notices_sent_ = true;
      co_return Result<ResultItem, AppError>(ResultItem(NoticesItem{st_.notices}));
    }
    finished_ = true;
    if (st_.no_end) co_return std::nullopt;
    co_return Result<ResultItem, AppError>(
        ResultItem(EndItem{has_columns ? std::nullopt : std::optional<std::uint64_t>(st_.affected.value_or(0))}));
  }

 private:
  std::shared_ptr<FakeScript> script_;
  FakeStatement st_;
  rt::CancelSignal cancel_;
  ChunkBuilder builder_;
  std::size_t next_row_ = 0;
  bool finished_ = false;
  bool notices_sent_ = false;
  bool ran_on_ = false;
};

class FakeConnection final : public DriverConnection {
 public:
  FakeConnection(std::shared_ptr<FakeScript> s, DbKind kind) : DriverConnection(kind), s_(std::move(s)), kind_(kind) {}
  ~FakeConnection() override {
    std::lock_guard l(s_->m);
    --s_->open_connections;
    ++s_->connections_destroyed;
  }

  Capabilities capabilities() const override {
    std::lock_guard l(s_->m);
    return s_->capabilities;
  }
  std::optional<ServerVariant> variant() const override {
    std::lock_guard l(s_->m);
    return s_->variant;
  }
  std::optional<std::string> release() const override {
    std::lock_guard l(s_->m);
    return s_->release;
  }
  Answer<std::optional<std::string>> database_bytes() override {
    if (closed_) co_return err(connection_closed());
    co_return std::optional<std::string>("8192");
  }
  bool is_closed() const override { return closed_; }
  asio::awaitable<void> close() override {
    s_->record("close");
    bool hang;
    {
      std::lock_guard l(s_->m);
      hang = s_->close_never_returns;
    }
    if (hang) (void)co_await rt::CancelSignal().wait();
    closed_ = true;
    co_return;
  }
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override {
    if (closed_) co_return err(connection_closed());
    const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
    if (!sql) co_return err(AppError::internal("the fake driver runs statement texts only"));
    FakeStatement st;
    {
      std::lock_guard l(s_->m);
      s_->calls.push_back("execute " + sql->text);
      s_->readings.push_back(sql->reading);
      auto it = s_->statements.find(sql->text);
      st = it != s_->statements.end() ? it->second : s_->fallback;
    }
    if (st.start_error) co_return err(*st.start_error);
    co_return std::unique_ptr<ResultStream>(std::make_unique<FakeStream>(s_, std::move(st), request));
  }
  Answer<std::vector<SettingPair>> read_settings() override {
    std::lock_guard l(s_->m);
    ++s_->settings_read;
    co_return std::vector<SettingPair>{};
  }
  Answer<void> write_settings(std::vector<SettingPair>) override {
    std::lock_guard l(s_->m);
    ++s_->settings_written;
    co_return Done{};
  }
  Answer<std::optional<PlanEstimate>> estimate(std::string) override { co_return std::optional<PlanEstimate>{}; }
  Answer<QueryPlan> explain(std::string, bool) override { co_return err(refusal(kind_, phrase::kQueryPlan)); }
  Answer<std::vector<TreeNode>> children(ObjectPath path, bool) override {
    std::string at;
    for (const auto& level : path.value) at += (at.empty() ? "" : "/") + level;
    std::lock_guard l(s_->m);
    auto found = s_->tree.find(at);
    if (found == s_->tree.end()) co_return std::vector<TreeNode>{};
    co_return found->second;
  }
  Answer<std::vector<OutlineRelation>> outline(ObjectPath) override { co_return std::vector<OutlineRelation>{}; }
  Answer<std::vector<TreeNode>> search(std::string, std::uint32_t) override { co_return std::vector<TreeNode>{}; }
  Answer<Editability> editability(std::string) override {
    {
      std::lock_guard l(s_->m);
      if (s_->editable_key) {
        EditableResult editable;
        editable.key = *s_->editable_key;
        co_return Editability{editable};
      }
    }
    co_return Editability{EditRefusal{RefusalCode::DriverCannotSay, std::nullopt}};
  }
  Answer<EditReport> write_edits(const EditRequest&) override { co_return err(refusal(kind_, phrase::kEdit)); }
  Answer<std::vector<std::string>> render_edits(std::string, EditSet) override {
    co_return err(refusal(kind_, phrase::kEditPreview));
  }
  Answer<DumpPlan> dump_plan(ObjectPath) override {
    std::optional<DumpPlan> plan;
    {
      std::lock_guard l(s_->m);
      plan = s_->dump;
    }
    if (!plan) co_return err(refusal(kind_, phrase::kDump));
    co_return std::move(*plan);
  }
  Answer<std::optional<InsertTarget>> insert_script(std::string) override { co_return std::optional<InsertTarget>{}; }
  bool cancel_on_its_way() const override {
    std::lock_guard l(s_->m);
    return s_->cancel_arrives && !s_->cancel_arrives->is_cancelled();
  }
  asio::awaitable<bool> settle() override {
    std::optional<rt::CancelSignal> arrives;
    {
      std::lock_guard l(s_->m);
      arrives = s_->cancel_arrives;
    }
    if (arrives) (void)co_await arrives->wait();
    co_return true;
  }
  Answer<TxStatus> transaction_state() override {
    if (closed_) co_return err(connection_closed());
    std::lock_guard l(s_->m);
    co_return s_->tx;
  }
  Answer<TxResult> transaction_verb(TxCommand c) override {
    if (closed_) co_return err(connection_closed());
    std::lock_guard l(s_->m);
    TxResult r;
    r.before = s_->tx.state;
    s_->tx = c == TxCommand::Begin ? TxStatus{TxState::Open, std::uint64_t{0}} : TxStatus{TxState::Idle, std::nullopt};
    r.after = s_->tx;
    s_->calls.push_back(c == TxCommand::Begin ? "begin" : c == TxCommand::Commit ? "commit" : "rollback");
    co_return r;
  }
  Answer<LoadTotals> load(const TableLoadRequest&) override { co_return err(refusal(kind_, phrase::kLoad)); }
  Answer<Diagram> diagram(ObjectPath) override { co_return err(refusal(kind_, phrase::kDiagram)); }
  Answer<std::vector<Usage>> usages(ObjectPath, std::optional<std::string>) override {
    co_return err(refusal(kind_, phrase::kUsages));
  }
  Answer<std::vector<std::string>> type_members(ObjectPath) override {
    co_return err(refusal(kind_, phrase::kTypeMembers));
  }
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string>) override {
    co_return std::vector<ServerSession>{};
  }
  Answer<std::vector<std::string>> own_session_ids() override {
    std::lock_guard l(s_->m);
    co_return s_->own_ids;
  }
  Answer<bool> cancel_session(std::string, std::vector<std::string>) override { co_return false; }
  Answer<bool> end_session(std::string address, std::vector<std::string>) override {
    s_->record("end session " + address);
    co_return false;
  }
  Answer<SchemaSnapshot> snapshot(ObjectPath path) override {
    std::string key;
    for (const auto& level : path.value) key += (key.empty() ? "" : "/") + level;
    std::optional<rt::CancelSignal> hold;
    {
      std::lock_guard l(s_->m);
      s_->calls.push_back("snapshot " + key);
      if (auto h = s_->snapshot_holds.find(key); h != s_->snapshot_holds.end()) hold = h->second;
    }
    // Recorded when the read is abandoned before it answers: the frame is
    // destroyed while it waits, or the wait is cancelled through Asio.
    struct Dropped {
      FakeScript* script;
      std::string key;
      bool answered = false;
      ~Dropped() {
        if (!answered) script->record("snapshot " + key + " dropped");
      }
    } dropped{s_.get(), key};
    if (hold && !co_await hold->wait()) co_return err(AppError::cancelled());
    dropped.answered = true;
    std::lock_guard l(s_->m);
    if (auto e = s_->snapshot_errors.find(key); e != s_->snapshot_errors.end()) co_return err(e->second);
    if (auto s = s_->snapshots.find(key); s != s_->snapshots.end()) co_return s->second;
    co_return err(refusal(kind_, phrase::kSnapshotOfSchema));
  }
  Answer<std::vector<std::string>> render_ddl(DdlChange) override {
    co_return err(refusal(kind_, phrase::kChangingStructure));
  }
  Answer<DdlReport> execute_ddl(DdlChange, rt::CancelSignal) override {
    co_return err(refusal(kind_, phrase::kChangingStructure));
  }

 private:
  std::shared_ptr<FakeScript> s_;
  DbKind kind_;
  bool closed_ = false;
};

}  // namespace

FakeDriver::FakeDriver(std::shared_ptr<FakeScript> script, DbKind kind) : script_(std::move(script)), kind_(kind) {
  std::lock_guard l(script_->m);
  if (script_->capabilities.shapes.empty()) script_->capabilities = kind_capabilities_of(kind_);
}

Capabilities FakeDriver::kind_capabilities() const { return kind_capabilities_of(kind_); }

Answer<std::unique_ptr<DriverConnection>> FakeDriver::open_connection(const ConnectRequest& request,
                                                                      std::optional<Transport>) const {
  std::chrono::milliseconds delay;
  std::optional<AppError> failure;
  {
    std::lock_guard l(script_->m);
    script_->calls.push_back("open " + request.application_name);
    delay = script_->open_delay;
    failure = script_->open_error;
  }
  co_await pause(delay);
  if (failure) co_return err(*failure);
  {
    std::lock_guard l(script_->m);
    ++script_->open_connections;
  }
  co_return std::unique_ptr<DriverConnection>(std::make_unique<FakeConnection>(script_, kind_));
}

}  // namespace qv::driver::testing
