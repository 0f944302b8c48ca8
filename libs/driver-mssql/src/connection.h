// The SQL Server DriverConnection and the pieces its operations share: the
// one TDS client of a connection behind one asynchronous lock, the closed
// flag, running a batch to the rows of its first result set. Private to this
// library.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/driver-mssql/mssql.h"
#include "qv/driver/offered.h"
#include "qv/driver/refusal.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/clock.h"

namespace qv::driver {
class ChunkBuilder;
}

namespace qv::driver::mssql {

// What a connection and the work that outlives one call (a statement reader)
// share: the client, empty once closed, and the closed flag.
struct Link {
  rt::AsyncMutex lock;
  std::optional<tds::TdsClient> client;  // under `lock`
  std::atomic<bool> closed{false};
};

// The client for one operation's whole run.
struct Held {
  std::shared_ptr<Link> link;
  rt::AsyncMutex::Guard guard;
  tds::TdsClient& client() { return *link->client; }
};

// Fails at once on a closed connection; waits for the lock, and fails when
// a close took the client meanwhile.
Answer<Held> lock_client(std::shared_ptr<Link> link);
// One batch, the rows of its first result set.
Answer<std::vector<tds::ResultRow>> run_rows(tds::TdsClient& client, std::string_view sql);
// One batch, every result set.
Answer<std::vector<std::vector<tds::ResultRow>>> run_batch_all_sets(tds::TdsClient& client, std::string_view sql);

// Adds one row of cells viewed in place, each text written straight into
// its cell's kept storage; false, with the row abandoned, when a text turns
// out not to be valid UTF-16 (the typed road then reads and reports it).
// Beside the texts' writers, which it inlines.
bool add_view_row(ChunkBuilder& chunk, const std::vector<tds::CellView>& cells);

struct Setup {
  rt::Runtime& rt;
  MssqlOptions options;
  rt::Clock& clock() const { return options.clock ? *options.clock : rt::system_clock(); }
};

class MssqlConnection final : public DriverConnection {
 public:
  MssqlConnection(Setup setup, tds::TdsClient client)
      : DriverConnection(DbKind::Mssql), setup_(std::move(setup)), link_(std::make_shared<Link>()) {
    link_->client.emplace(std::move(client));
  }

  Capabilities capabilities() const override;
  bool is_closed() const override { return link_->closed.load(); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::optional<PlanEstimate>> estimate(std::string sql) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<OutlineRelation>> outline(ObjectPath schema) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<Editability> editability(std::string sql) override;
  Answer<EditReport> write_edits(const EditRequest& request) override;
  Answer<std::vector<std::string>> render_edits(std::string sql, EditSet set) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<std::optional<InsertTarget>> insert_script(std::string sql) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;
  Answer<LoadTotals> load(const TableLoadRequest& request) override;
  Answer<Diagram> diagram(ObjectPath schema) override;
  Answer<std::vector<Usage>> usages(ObjectPath object, std::optional<std::string> column) override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> end_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

 private:
  Setup setup_;
  std::shared_ptr<Link> link_;
};
static_assert(offers_its_duties<MssqlConnection>(DbKind::Mssql));

// The capability record of this build's connections (and of the kind).
Capabilities mssql_capabilities();

// The statement road: a reader task holding the lock for the whole statement.
Answer<std::unique_ptr<ResultStream>> start_statement(const Setup& setup, std::shared_ptr<Link> link,
                                                      const StatementRequest& request);

// The process-wide counter of in-step probes.
std::uint64_t next_step_marker();

// Opens a connection (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_mssql(Setup setup, const ConnectRequest& request,
                                                     std::optional<Transport> transport);

}  // namespace qv::driver::mssql
