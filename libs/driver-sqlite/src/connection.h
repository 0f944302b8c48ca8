// The SQLite DriverConnection. Private to this library.
#pragma once

#include <atomic>
#include <memory>

#include "handle.h"
#include "qv/driver-sqlite/sqlite.h"
#include "qv/driver/offered.h"
#include "qv/runtime/runtime.h"
#include "qv/sqltext/editability.h"

namespace qv::driver::sqlite {

// What the file says about the one relation behind a result.
struct ColumnFact {
  std::string name;
  std::uint16_t key_position = 0;
  bool is_generated = false;
  bool not_null = false;
  bool filled = false;
};
enum class RelationKind : std::uint8_t { Table, View, Virtual, Other, Missing };
struct RelationFacts {
  std::vector<std::string> result_columns;
  std::vector<ColumnFact> columns;
  bool without_rowid = false;
  RelationKind relation_kind = RelationKind::Missing;
};

class SqliteConnection final : public DriverConnection {
 public:
  SqliteConnection(rt::Runtime& rt, std::shared_ptr<Handle> handle)
      : DriverConnection(DbKind::Sqlite), rt_(rt), h_(std::move(handle)) {}

  Capabilities capabilities() const override;
  std::optional<std::string> release() const override { return library_version(); }
  Answer<std::optional<std::string>> database_bytes() override;
  bool is_closed() const override { return closed_.load(); }
  void keep_read_only_from_now() override { h_->keep_read_only_from_now(); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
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
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

 private:
  rt::Runtime& rt_;
  std::shared_ptr<Handle> h_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<SqliteConnection>(DbKind::Sqlite));

// Opening and creating (the bodies of the driver's operations).
Answer<std::unique_ptr<DriverConnection>> open_sqlite(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport);
Answer<void> create_sqlite_file(rt::Runtime& rt, std::string path);

// The statement lock taken from a coroutine; Cancelled when the wait is cut.
boost::asio::awaitable<Result<rt::AsyncMutex::Guard, AppError>> take_lock(Handle& h);

// Edits and insert scripts share the judgement of a result's statement.
Result<RelationFacts, Failure> read_relation_facts(sqlite3* db, const std::string& sql,
                                                   const sqltext::EditSource& source);
Result<Editability, Failure> judge_sqlite_result(sqlite3* db, const std::string& sql);

// The refusal of an operation this driver does not answer.
AppError refuse(std::string_view phrase);

}  // namespace qv::driver::sqlite
