// A read-only session on a DuckDB file, through the console: no road that
// writes is sent, and the file and its folder are left as they were.
#include <duckdb.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "qv/driver-duckdb/duckdb.h"
#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

// Every file of a folder with its bytes, in name order.
std::vector<std::pair<std::string, std::string>> duck_files_of(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(e.path().filename().string(),
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DuckdbReadOnly : public StatementCommands {
 protected:
  void SetUp() override {
    StatementCommands::SetUp();
    drivers->install(driver::duckdb::make_duckdb_driver(runtime));
  }
  std::string open_read_only(const std::filesystem::path& path) {
    chosen->remember(path.string());
    Json saved = ok("save_connection", R"({"draft":{"name":"ro","production":false,"colour":"","access":"readOnly",)"
                                       R"("shareOneConnection":false,"projectId":"default","noHistory":false,)"
                                       R"("kind":"duckdb","host":"","port":0,"database":")" +
                                           path.string() + R"(","username":""},"secrets":{}})");
    const Json* id = saved.find("id");
    return id && id->is_string() ? open_session(id->as_string()) : std::string();
  }
};

TEST_F(DuckdbReadOnly, NoRoadWritesTheFileOrBesideIt) {
  const auto files = folder / "files";
  std::filesystem::create_directories(files);
  const auto db = files / "ro.duckdb";
  {
    // Made through the library itself.
    duckdb_database made = nullptr;
    duckdb_connection con = nullptr;
    ASSERT_EQ(duckdb_open(db.c_str(), &made), DuckDBSuccess);
    duckdb_connect(made, &con);
    EXPECT_EQ(duckdb_query(con, "create table t(a int); insert into t values (1)", nullptr), DuckDBSuccess);
    duckdb_disconnect(&con);
    duckdb_close(&made);
  }
  const auto before = duck_files_of(files);
  const std::string ro = open_read_only(db);
  ASSERT_FALSE(ro.empty());
  const std::string out = (files / "out").string();
  for (const std::string& sql : std::vector<std::string>{
           "copy (select 1) to '" + out + ".csv'",
           "export database '" + out + "'",
           "attach '" + out + ".duckdb' as x; create table x.t(a int)",
           "install json",
           "load json",
           "set log_query_path = '" + out + ".log'",
           "pragma enable_profiling = 'json'",
           "create secret s (type s3, key_id 'a', secret 'b')",
           "call checkpoint()",
           "create temp table tt(a int)",
           "with d as (delete from t returning *) select * from d",
           "select 1; delete from t",
           "select 1 /* ; */; set threads = 1",
           "select $$ ; $$; copy t to '" + out + ".csv'",
           "explain analyze delete from t",
           // DuckDB ends a line comment at a carriage return.
           "select 1 --\r; create temp table tt(a int)",
       }) {
    for (const auto& answer : {read(ro, sql), execute(ro, sql).get()}) {
      EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
      EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal)) << sql;
    }
  }
  // Reads that reach the engine's own procedures: a checkpoint of a file
  // opened read-only writes nothing.
  for (const std::string sql : {"select * from checkpoint()", "select * from force_checkpoint()"})
    EXPECT_EQ(read(ro, sql).kind, shell::CallAnswer::Kind::Ok) << sql;
  EXPECT_EQ(first_cell(ro, "select count(*) from t"), "1");
  EXPECT_EQ(first_cell(ro, "select count(*) from duckdb_tables() where temporary"), "0");
  ok("close_session", R"({"sessionId":")" + ro + "\"}");
  EXPECT_EQ(duck_files_of(files), before);
}

}  // namespace
