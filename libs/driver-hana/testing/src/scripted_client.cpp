#include "qv/driver-hana/testing/scripted_client.h"

namespace qv::hana::testing {

namespace {

class TextResultSet final : public ResultSet {
 public:
  explicit TextResultSet(std::vector<TextCells> rows) : rows_(std::move(rows)) {
    std::size_t width = 0;
    for (const auto& r : rows_) width = std::max(width, r.size());
    fields_.assign(width, FieldMeta{TypeCode::NVarChar, 0, 0, 0, {}, {}, {}, {}});
  }
  const std::vector<FieldMeta>& fields() const override { return fields_; }
  Call<std::optional<std::vector<Value>>> next_row() override {
    if (at_ >= rows_.size()) co_return std::optional<std::vector<Value>>();
    std::vector<Value> out;
    for (auto& c : rows_[at_++]) out.push_back(c ? Value(Text{*c}) : Value{});
    co_return std::optional<std::vector<Value>>(std::move(out));
  }

 private:
  std::vector<TextCells> rows_;
  std::vector<FieldMeta> fields_;
  std::size_t at_ = 0;
};

}  // namespace

std::shared_ptr<ScriptedClient> make_scripted_client() {
  auto c = std::make_shared<ScriptedClient>();
  c->self = c;
  return c;
}

void ScriptedClient::script(std::string statement, std::vector<TextCells> rows) {
  std::lock_guard l(m_);
  scripts_[std::move(statement)] = std::move(rows);
}

void ScriptedClient::script_command(std::string statement) {
  std::lock_guard l(m_);
  scripts_[std::move(statement)] = std::nullopt;
}

std::vector<std::string> ScriptedClient::statements() const {
  std::lock_guard l(m_);
  return statements_;
}

Call<std::vector<ReturnValue>> ScriptedClient::execute(std::string statement) {
  std::optional<std::vector<TextCells>> rows;
  bool known = false;
  {
    std::lock_guard l(m_);
    statements_.push_back(statement);
    if (auto it = scripts_.find(statement); it != scripts_.end()) {
      known = true;
      rows = it->second;
    }
  }
  if (known && !rows) co_return std::vector<ReturnValue>{PlainSuccess{}};
  if (!rows) {
    ServerError e{257, 1, 1, "42000", "sql syntax error: no script for this statement"};
    co_return err(ClientFailure{FailureKind::Server, e.text, e, {}});
  }
  co_return std::vector<ReturnValue>{std::shared_ptr<ResultSet>(std::make_shared<TextResultSet>(std::move(*rows)))};
}

Call<Prepared> ScriptedClient::prepare(std::string statement) {
  std::lock_guard l(m_);
  statements_.push_back(statement);
  co_return Prepared{1, {}};
}

Call<std::vector<std::int64_t>> ScriptedClient::execute_batch(const Prepared&, std::vector<TextRow> rows) {
  co_return std::vector<std::int64_t>(rows.size(), 1);
}

Call<std::shared_ptr<HanaClient>> ScriptedClient::connect(ConnectParams) const {
  co_return std::shared_ptr<HanaClient>(self);
}

}  // namespace qv::hana::testing
