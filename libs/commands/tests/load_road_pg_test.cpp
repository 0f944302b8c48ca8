// The load road into the test PostgreSQL cluster.
#include "load_road_fixture.h"
#include "pg_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PgLoadRoad : public LoadRoadFixture<PostgresStatementCommands> {
 protected:
  std::string open_pg(const std::string& access) {
    Json saved =
        ok("save_connection",
           R"({"draft":{"name":"load","production":false,"colour":"","access":")" + access +
               R"(","shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"postgres",)"
               R"("host":")" +
               pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + pg("PGT_DATABASE") +
               R"(","username":")" + pg("PGT_USER") + R"("},"secrets":{"password":")" + pg("PGT_PASSWORD") + "\"}}");
    const Json* id = saved.find("id");
    return id && id->is_string() ? open_session(id->as_string()) : std::string();
  }
  std::string open_writable() override {
    std::string s = open_pg("readWrite");
    if (!s.empty())
      for (const char* t : {"road_ok", "road_refused", "road_cancel", "road_guard", "road_source"})
        EXPECT_TRUE(run_to_end(s, std::string("drop table if exists ") + t));
    return s;
  }
  std::string open_read_only() override { return open_pg("readOnly"); }
  ObjectPath table_path(const std::string& table) override {
    return ObjectPath{{pg("PGT_DATABASE"), "public", "tables", table}};
  }
  std::string refused_batch_words() override { return "the server refused the batch starting at row "; }
};

TEST_F(PgLoadRoad, BatchesWithACountAfterEach) { check_batches_and_progress(); }
TEST_F(PgLoadRoad, ARefusedBatchUndoesTheWholeLoad) { check_refused_batch_undoes_everything(); }
TEST_F(PgLoadRoad, ACancelBetweenBatchesLeavesNothing) { check_cancel_between_batches(); }
TEST_F(PgLoadRoad, ASourceThatFailsUndoesTheWholeLoad) { check_failing_source_undoes_everything(); }
TEST_F(PgLoadRoad, RefusedBeforeAnythingIsSent) { check_refusals_before_writing(); }

}  // namespace
