// The load road into a SQLite file.
#include "load_road_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class SqliteLoadRoad : public LoadRoadFixture<StatementCommands> {
 protected:
  std::string open_file(const std::string& access) {
    std::string path = (folder / "road.sqlite").string();
    if (!std::filesystem::exists(path)) {
      chosen->remember(path);
      ok("create_database", R"({"path":")" + path + "\"}");
    }
    Json saved = ok("save_connection",
                    R"({"draft":{"name":"road","production":false,"colour":"","access":")" + access +
                        R"(","shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"sqlite",)"
                        R"("host":"","port":0,"database":")" +
                        path + R"(","username":""},"secrets":{}})");
    const Json* id = saved.find("id");
    return id && id->is_string() ? open_session(id->as_string()) : std::string();
  }
  std::string open_writable() override { return open_file("readWrite"); }
  std::string open_read_only() override { return open_file("readOnly"); }
  ObjectPath table_path(const std::string& table) override { return ObjectPath{{"main", table}}; }
  std::string refused_batch_words() override { return "the database refused the batch starting at row "; }
};

TEST_F(SqliteLoadRoad, BatchesWithACountAfterEach) { check_batches_and_progress(); }
TEST_F(SqliteLoadRoad, ARefusedBatchUndoesTheWholeLoad) { check_refused_batch_undoes_everything(); }
TEST_F(SqliteLoadRoad, ACancelBetweenBatchesLeavesNothing) { check_cancel_between_batches(); }
TEST_F(SqliteLoadRoad, ASourceThatFailsUndoesTheWholeLoad) { check_failing_source_undoes_everything(); }
TEST_F(SqliteLoadRoad, RefusedBeforeAnythingIsSent) { check_refusals_before_writing(); }

TEST(LoadBatchRule, RowsPerBatchByColumnCount) {
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
      {0, 1000}, {1, 1000}, {4, 1000}, {60, 1000}, {61, 983}, {100, 600}, {120, 500}, {60000, 1}, {70000, 1}};
  for (const auto& [columns, rows] : cases) EXPECT_EQ(load_batch_rows(columns), rows) << columns;
}

}  // namespace
