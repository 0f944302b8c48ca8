// A scriptable driver for the session engine's tests: statements answer
// scripted rows, errors, notices and affected counts, may stall until the
// request is cancelled, and every call is recorded.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/driver/driver.h"
#include "qv/runtime/cancel.h"

namespace qv::driver::testing {

// What one statement text answers.
struct FakeStatement {
  std::vector<ColumnMeta> columns;  // empty: a statement without result columns
  std::vector<Row> rows;
  std::size_t chunk_rows = 500;
  std::vector<std::string> notices;
  std::optional<std::uint64_t> affected;  // for a statement without columns
  std::optional<AppError> start_error;    // execute_query itself fails
  std::optional<AppError> error;          // yielded after `error_after_rows` rows
  std::size_t error_after_rows = 0;
  bool stall = false;  // after the rows, wait for the cancel signal, then Cancelled
  // A server that takes the request's cancel and runs on: after the rows
  // the statement goes on, whatever the cancel, until this is raised; it
  // then sends `late_rows` and ends as a statement nothing stopped. Given
  // up through Asio meanwhile, it records "statement given up".
  std::optional<rt::CancelSignal> runs_until;
  std::vector<Row> late_rows;
  // Once it ends so: the server's refusal in place of the late rows and the
  // end (a statement that failed on its way after the cancel).
  std::optional<AppError> late_error;
  std::chrono::milliseconds chunk_delay{0};  // before every chunk
  bool cut_whole_values = false;             // values are cut at the display limit even when asked whole
  bool no_end = false;                       // the stream stops without saying the result is complete
};

// Shared between the fake driver, its connections and the test.
struct FakeScript {
  std::mutex m;
  std::map<std::string, FakeStatement> statements;  // by exact text
  FakeStatement fallback;                           // any other text
  Capabilities capabilities;
  std::optional<ServerVariant> variant = ServerVariant::Postgres;
  std::optional<std::string> release = std::string("15.0");
  TxStatus tx{TxState::Idle, std::nullopt};
  std::optional<AppError> open_error;
  std::chrono::milliseconds open_delay{0};
  bool close_never_returns = false;  // close() waits until its await is cancelled
  // A cancel the connection sent that is still on its way to the server
  // until this is raised: the connection says so, and settles once it is.
  std::optional<rt::CancelSignal> cancel_arrives;
  std::vector<std::string> own_ids{"1"};
  std::optional<DumpPlan> dump;                            // what dump_plan answers; none: the driver's refusal
  std::optional<std::vector<std::uint32_t>> editable_key;  // editability answers an editable result with this key
  std::map<std::string, std::vector<TreeNode>> tree;       // children by the path's levels joined by '/'
  int settings_read = 0;                                   // read_settings calls
  int settings_written = 0;                                // write_settings calls
  // What snapshot answers, by the path's levels joined by "/": a snapshot, or
  // an error; a path in neither map gets the driver's refusal. A path in
  // `snapshot_holds` first waits for that signal, so that a test can hold a
  // read in flight ("snapshot <path>" is recorded as it starts, "snapshot
  // <path> dropped" when it is abandoned unanswered).
  std::map<std::string, SchemaSnapshot> snapshots;
  std::map<std::string, AppError> snapshot_errors;
  std::map<std::string, rt::CancelSignal> snapshot_holds;

  // What happened, in order: "open <application>", "execute <text>", "close", "stream dropped",
  // "end session <address>", ...
  std::vector<std::string> calls;
  // The reading each "execute" came with, in order (none when it came bare).
  std::vector<std::shared_ptr<const sqltext::ConsoleStatement>> readings;
  int open_connections = 0;
  int cancels_seen = 0;
  int connections_destroyed = 0;

  void set(const std::string& text, FakeStatement s) {
    std::lock_guard l(m);
    statements[text] = std::move(s);
  }
  std::vector<std::string> calls_copy() {
    std::lock_guard l(m);
    return calls;
  }
  void record(std::string c) {
    std::lock_guard l(m);
    calls.push_back(std::move(c));
  }
};

// Rows "1", "2", ... in one text column named `column`.
FakeStatement counted_rows(std::size_t n, std::string column = "n");

class FakeDriver final : public DatabaseDriver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeScript> script, DbKind kind = DbKind::Postgres);
  DbKind kind() const override { return kind_; }
  Capabilities kind_capabilities() const override;
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                            std::optional<Transport> transport) const override;
  const std::shared_ptr<FakeScript>& script() const { return script_; }

 private:
  std::shared_ptr<FakeScript> script_;
  DbKind kind_;
};

}  // namespace qv::driver::testing
