#include "qv/driver-oracle/testing/fake_client.h"

#include <algorithm>

namespace qv::driver::oracle::testing {

ClientError cancelled_call() {
  return ClientError::oracle(1013, "ORA-01013: user requested cancel of current operation");
}

namespace {

class FakeStatement final : public Statement {
 public:
  FakeStatement(std::shared_ptr<FakeOracleClient> c, std::string sql, Script s)
      : c_(std::move(c)), sql_(std::move(sql)), s_(std::move(s)) {}
  StatementType type() const override { return s_.type; }
  ClientResult<void> set_fetch_array_size(std::uint32_t) override { return {}; }
  ClientResult<void> execute() override {
    c_->note("execute " + sql_);
    if (auto b = c_->take_pending_break()) return err(*b);
    if (s_.block_execute) return err(c_->wait_for_break());
    if (s_.execute_error) return err(*s_.execute_error);
    return {};
  }
  ClientResult<void> execute_many(const std::vector<BindColumn>& binds, std::uint32_t rows) override {
    c_->note("array " + sql_);
    ArrayCall call{sql_, rows, {}, {}};
    for (const auto& b : binds) {
      call.widths.push_back(b.width);
      call.values.push_back(b.values);
    }
    c_->note_array(std::move(call));
    if (auto b = c_->take_pending_break()) return err(*b);
    if (s_.block_execute) return err(c_->wait_for_break());
    if (s_.execute_error) return err(*s_.execute_error);
    return {};
  }
  ClientResult<std::uint64_t> row_count() override { return s_.row_count; }
  ClientResult<std::vector<ColumnInfo>> query_info() override { return s_.columns; }
  ClientResult<std::optional<std::vector<Value>>> fetch() override {
    if (auto b = c_->take_pending_break()) return err(*b);
    if (s_.fetch_error && next_ == s_.fetch_error->first) return err(s_.fetch_error->second);
    if (s_.block_after && next_ == *s_.block_after) return err(c_->wait_for_break());
    if (next_ >= s_.rows.size()) return std::optional<std::vector<Value>>{};
    auto row = s_.rows[next_++];
    if (s_.note_fetched && next_ == *s_.note_fetched) c_->note("fetched " + std::to_string(next_));
    return std::optional<std::vector<Value>>(std::move(row));
  }

 private:
  std::shared_ptr<FakeOracleClient> c_;
  std::string sql_;
  Script s_;
  std::size_t next_ = 0;
};

class FakeConnection final : public Connection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeOracleClient> c) : c_(std::move(c)) {}
  ~FakeConnection() override { c_->note("close"); }
  ClientResult<void> set_module(std::string_view module) override {
    c_->note("module " + std::string(module));
    return {};
  }
  ClientResult<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
    std::string text(sql);
    c_->note("prepare " + text);
    if (auto b = c_->take_pending_break()) return err(*b);
    Script s = c_->script_for(text).value_or(Script{});
    if (s.prepare_error) return err(*s.prepare_error);
    return std::unique_ptr<Statement>(std::make_unique<FakeStatement>(c_, std::move(text), std::move(s)));
  }
  ClientResult<void> commit() override {
    c_->note("commit");
    if (auto b = c_->take_pending_break()) return err(*b);
    if (auto e = c_->take_commit_failure()) return err(*e);
    return {};
  }
  ClientResult<void> rollback() override {
    c_->note("rollback");
    return {};
  }
  ClientResult<void> break_execution() override {
    c_->note("break");
    c_->request_break();
    return {};
  }

 private:
  std::shared_ptr<FakeOracleClient> c_;
};

}  // namespace

void FakeOracleClient::script(std::string sql, Script s) {
  std::lock_guard l(m_);
  scripts_[std::move(sql)] = std::move(s);
}

void FakeOracleClient::script_rows(std::string sql, std::vector<std::vector<std::optional<std::string>>> rows) {
  Script s;
  s.type = StatementType::Select;
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  for (std::size_t i = 0; i < width; ++i) {
    ColumnInfo c;
    c.name = "c" + std::to_string(i + 1);
    c.type = OracleType::Varchar2;
    c.length = 4000;
    s.columns.push_back(c);
  }
  for (const auto& r : rows) {
    std::vector<Value> values;
    for (const auto& cell : r) values.push_back(cell ? Value{Value::Bytes{*cell}} : Value{});
    s.rows.push_back(std::move(values));
  }
  script(std::move(sql), std::move(s));
}

void FakeOracleClient::fail_context(std::optional<ClientError> e) {
  std::lock_guard l(m_);
  context_error_ = std::move(e);
}
void FakeOracleClient::fail_connect(std::optional<ClientError> e) {
  std::lock_guard l(m_);
  connect_error_ = std::move(e);
}
void FakeOracleClient::fail_commit(std::optional<ClientError> e) {
  std::lock_guard l(m_);
  commit_error_ = std::move(e);
}

std::vector<std::string> FakeOracleClient::log() const {
  std::lock_guard l(m_);
  return log_;
}
std::vector<std::string> FakeOracleClient::statements() const {
  std::lock_guard l(m_);
  return statements_;
}
std::vector<ArrayCall> FakeOracleClient::arrays() const {
  std::lock_guard l(m_);
  return arrays_;
}
std::string FakeOracleClient::last_password() const {
  std::lock_guard l(m_);
  return password_;
}
void FakeOracleClient::clear_log() {
  std::lock_guard l(m_);
  log_.clear();
  statements_.clear();
  arrays_.clear();
}

bool FakeOracleClient::wait_blocked(std::chrono::milliseconds within) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, within, [&] { return blocked_ > 0; });
}

bool FakeOracleClient::wait_logged(const std::string& entry, std::chrono::milliseconds within) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, within, [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
}

ClientResult<void> FakeOracleClient::ensure_context() {
  std::lock_guard l(m_);
  log_.push_back("context");
  if (context_error_) return err(*context_error_);
  return {};
}

ClientResult<std::shared_ptr<Connection>> FakeOracleClient::connect(std::string_view user,
                                                                    const qv::secrets::SecretText& password,
                                                                    std::string_view connect_string) {
  {
    std::lock_guard l(m_);
    log_.push_back("connect " + std::string(user) + " " + std::string(connect_string));
    password_ = std::string(password.view());
    if (connect_error_) return err(*connect_error_);
  }
  cv_.notify_all();
  return std::shared_ptr<Connection>(std::make_shared<FakeConnection>(shared_from_this()));
}

void FakeOracleClient::note(std::string entry) {
  {
    std::lock_guard l(m_);
    if (entry.rfind("execute ", 0) == 0) statements_.push_back(entry.substr(8));
    if (entry.rfind("array ", 0) == 0) statements_.push_back(entry.substr(6));
    log_.push_back(std::move(entry));
  }
  cv_.notify_all();
}

void FakeOracleClient::note_array(ArrayCall call) {
  std::lock_guard l(m_);
  arrays_.push_back(std::move(call));
}

std::optional<Script> FakeOracleClient::script_for(const std::string& sql) const {
  std::lock_guard l(m_);
  auto it = scripts_.find(sql);
  if (it != scripts_.end()) return it->second;
  // A statement the session layer windowed ("...\noffset 0 rows fetch next
  // n rows only") answers as the statement it wraps.
  for (const auto& [text, script] : scripts_)
    if (sql.size() > text.size() && sql.compare(0, text.size(), text) == 0 && sql[text.size()] == '\n') return script;
  return std::nullopt;
}

ClientError FakeOracleClient::wait_for_break() {
  std::unique_lock l(m_);
  ++blocked_;
  cv_.notify_all();
  cv_.wait(l, [&] { return break_pending_; });
  break_pending_ = false;
  --blocked_;
  return cancelled_call();
}

std::optional<ClientError> FakeOracleClient::take_pending_break() {
  std::lock_guard l(m_);
  if (!break_pending_) return std::nullopt;
  break_pending_ = false;
  return cancelled_call();
}

void FakeOracleClient::request_break() {
  {
    std::lock_guard l(m_);
    break_pending_ = true;
  }
  cv_.notify_all();
}

std::optional<ClientError> FakeOracleClient::take_commit_failure() {
  std::lock_guard l(m_);
  return std::exchange(commit_error_, std::nullopt);
}

}  // namespace qv::driver::oracle::testing
