// A scripted Oracle client for the driver's tests: each statement text
// answers what its script says (type, columns, rows of native values, row
// count, errors with code, offset and message, a fetch that blocks until a
// break ends it with ORA-01013), and every call is logged in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/driver-oracle/client.h"

namespace qv::driver::oracle::testing {

struct Script {
  StatementType type = StatementType::Unknown;
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Value>> rows;
  std::uint64_t row_count = 0;
  std::optional<ClientError> prepare_error;
  std::optional<ClientError> execute_error;
  // A fetch after this many rows fails with this error.
  std::optional<std::pair<std::size_t, ClientError>> fetch_error;
  // A fetch after this many rows blocks until a break ends it.
  std::optional<std::size_t> block_after;
  // The execution blocks until a break ends it.
  bool block_execute = false;
  // Logs "fetched N" once the N-th row has been handed out.
  std::optional<std::size_t> note_fetched;
};

// One array execution as the fake saw it.
struct ArrayCall {
  std::string sql;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> widths;
  std::vector<std::vector<std::optional<std::string>>> values;  // per bind position
};

// A statement not scripted by its whole text answers as a scripted
// statement it begins with, followed by a line break (a windowed select).
class FakeOracleClient final : public Client, public std::enable_shared_from_this<FakeOracleClient> {
 public:
  void script(std::string sql, Script s);
  // Rows of texts in VARCHAR2 columns named c1, c2, ...; none is NULL.
  void script_rows(std::string sql, std::vector<std::vector<std::optional<std::string>>> rows);
  void fail_context(std::optional<ClientError> e);
  void fail_connect(std::optional<ClientError> e);
  // Makes the next commit fail.
  void fail_commit(std::optional<ClientError> e);

  // "connect USER CONNECT-STRING", "module NAME", "prepare SQL", "execute SQL",
  // "array SQL", "commit", "rollback", "break", "close".
  std::vector<std::string> log() const;
  std::vector<std::string> statements() const;  // the SQL of every execution and array execution, in order
  std::vector<ArrayCall> arrays() const;
  std::string last_password() const;
  void clear_log();
  // Waits until a call blocks on a break; false after `within`.
  bool wait_blocked(std::chrono::milliseconds within = std::chrono::seconds(60));
  // Waits until the log holds `entry`; false after `within`.
  bool wait_logged(const std::string& entry, std::chrono::milliseconds within = std::chrono::seconds(60));

  ClientResult<void> ensure_context() override;
  ClientResult<std::shared_ptr<Connection>> connect(std::string_view user, const qv::secrets::SecretText& password,
                                                    std::string_view connect_string) override;

  // Used by the fake's connections and statements.
  void note(std::string entry);
  std::optional<Script> script_for(const std::string& sql) const;
  // Blocks until a break; answers ORA-01013.
  ClientError wait_for_break();
  // A break asked while no call was blocked fails the next call.
  std::optional<ClientError> take_pending_break();
  void request_break();
  std::optional<ClientError> take_commit_failure();
  void note_array(ArrayCall call);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Script> scripts_;
  std::optional<ClientError> context_error_, connect_error_, commit_error_;
  std::vector<std::string> log_;
  std::vector<std::string> statements_;
  std::vector<ArrayCall> arrays_;
  std::string password_;
  int blocked_ = 0;
  bool break_pending_ = false;
};

ClientError cancelled_call();

}  // namespace qv::driver::oracle::testing
