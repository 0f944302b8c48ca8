// A connection for tests and benchmarks that only run statements: it reports
// no capabilities, stays open, and refuses every other operation. Derive from
// it and give execute_query.
#pragma once

#include "qv/driver/driver.h"

namespace qv::driver::testing {

class RefusingConnection : public DriverConnection {
 public:
  Capabilities capabilities() const override { return {}; }
  std::optional<ServerVariant> variant() const override { return std::nullopt; }
  std::optional<std::string> release() const override { return std::nullopt; }
  Answer<std::optional<std::string>> database_bytes() override { co_return std::optional<std::string>{}; }
  bool is_closed() const override { return false; }
  boost::asio::awaitable<void> close() override { co_return; }

#define QV_REFUSE_(T, name, ...) \
  Answer<T> name(__VA_ARGS__) override { co_return err(AppError::internal("not scripted")); }
  QV_REFUSE_(std::vector<SettingPair>, read_settings)
  QV_REFUSE_(void, write_settings, std::vector<SettingPair>)
  QV_REFUSE_(std::optional<PlanEstimate>, estimate, std::string)
  QV_REFUSE_(QueryPlan, explain, std::string, bool)
  QV_REFUSE_(std::vector<TreeNode>, children, ObjectPath, bool)
  QV_REFUSE_(std::vector<OutlineRelation>, outline, ObjectPath)
  QV_REFUSE_(std::vector<TreeNode>, search, std::string, std::uint32_t)
  QV_REFUSE_(Editability, editability, std::string)
  QV_REFUSE_(EditReport, write_edits, const EditRequest&)
  QV_REFUSE_(std::vector<std::string>, render_edits, std::string, EditSet)
  QV_REFUSE_(DumpPlan, dump_plan, ObjectPath)
  QV_REFUSE_(std::optional<InsertTarget>, insert_script, std::string)
  QV_REFUSE_(TxStatus, transaction_state)
  QV_REFUSE_(TxResult, transaction_verb, TxCommand)
  QV_REFUSE_(LoadTotals, load, const TableLoadRequest&)
  QV_REFUSE_(Diagram, diagram, ObjectPath)
  QV_REFUSE_(std::vector<Usage>, usages, ObjectPath, std::optional<std::string>)
  QV_REFUSE_(std::vector<std::string>, type_members, ObjectPath)
  QV_REFUSE_(std::vector<ServerSession>, server_sessions, std::vector<std::string>)
  QV_REFUSE_(std::vector<std::string>, own_session_ids)
  QV_REFUSE_(bool, cancel_session, std::string, std::vector<std::string>)
  QV_REFUSE_(bool, end_session, std::string, std::vector<std::string>)
  QV_REFUSE_(SchemaSnapshot, snapshot, ObjectPath)
  QV_REFUSE_(std::vector<std::string>, render_ddl, DdlChange)
  QV_REFUSE_(DdlReport, execute_ddl, DdlChange)
#undef QV_REFUSE_
};

}  // namespace qv::driver::testing
