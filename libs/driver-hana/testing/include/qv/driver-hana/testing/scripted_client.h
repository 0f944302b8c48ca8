// A scripted in-memory HanaClient for the driver's "exact SQL in, rows out"
// tests: each statement text is answered with the rows scripted for it (all
// NVARCHAR texts or nulls), and every statement sent is recorded. A text
// with no script fails as a server error.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/driver-hana/client.h"

namespace qv::hana::testing {

using TextCells = std::vector<std::optional<std::string>>;

class ScriptedClient final : public HanaClient, public HanaConnector {
 public:
  void script(std::string statement, std::vector<TextCells> rows);
  // Answered with plain success, as a command is.
  void script_command(std::string statement);
  std::vector<std::string> statements() const;

  boost::asio::awaitable<void> set_fetch_size(std::int32_t) override { co_return; }
  boost::asio::awaitable<void> set_application(std::string) override { co_return; }
  std::uint32_t connection_id() const override { return 4242; }
  boost::asio::awaitable<bool> auto_commit() override { co_return auto_commit_; }
  boost::asio::awaitable<void> set_auto_commit(bool on) override {
    auto_commit_ = on;
    co_return;
  }
  Call<std::vector<ReturnValue>> execute(std::string statement) override;
  Call<std::string> read_lob(Lob lob) override { co_return lob.first; }
  Call<Prepared> prepare(std::string statement) override;
  Call<std::vector<std::int64_t>> execute_batch(const Prepared&, std::vector<TextRow> rows) override;
  Call<PlainSuccess> drop(const Prepared&) override { co_return PlainSuccess{}; }
  Call<PlainSuccess> commit() override { co_return PlainSuccess{}; }
  Call<PlainSuccess> rollback() override { co_return PlainSuccess{}; }

  // As its own connector: every connect answers this client.
  Call<std::shared_ptr<HanaClient>> connect(ConnectParams) const override;
  std::shared_ptr<ScriptedClient> self;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::optional<std::vector<TextCells>>> scripts_;  // none: a command
  std::vector<std::string> statements_;
  bool auto_commit_ = true;
};

std::shared_ptr<ScriptedClient> make_scripted_client();

}  // namespace qv::hana::testing
