// The program against the test PostgreSQL cluster through unixODBC and
// Debian's PostgreSQL ODBC driver, driven through qv-call as a window
// drives it. The cluster is the one program_postgres_test.cpp's environment
// stops at the end of this test program.
#include "pg_cluster.h"
#include "program_fixture.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

class ProgramOnOdbc : public ProgramTest {
 protected:
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
    ASSERT_NO_FATAL_FAILURE(start_program());
  }

  std::string open_session() {
    auto f = [](const char* key) { return pgtest::fact(key); };
    unlock_secrets();
    std::string database =
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + f("PGT_PORT") + ";Database=" + f("PGT_DATABASE") + ";";
    std::string id = save_connection(connection_draft({{"name", "Shop over ODBC"},
                                                       {"kind", "odbc"},
                                                       {"host", ""},
                                                       {"port", 0},
                                                       {"database", database},
                                                       {"username", f("PGT_USER")}}),
                                     f("PGT_PASSWORD"));
    return text_at(call_data(open_saved(id)), "id");
  }
};

TEST_F(ProgramOnOdbc, RowsStreamInChunksOf500AndAnUpdateCountsItsRows) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "select g from generate_series(1,1001) g");
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::pair<std::uint64_t, std::size_t>> shapes = {{0, 500}, {1, 500}, {2, 1}};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    auto m = parse_json(lines[i]);
    ASSERT_TRUE(m.ok()) << lines[i];
    const Json* data = m->find("message") ? m->find("message")->find("data") : nullptr;
    ASSERT_TRUE(data && data->find("seq") && data->find("rows")) << lines[i];
    EXPECT_EQ(data->find("seq")->as_uint(), shapes[i].first);
    EXPECT_EQ(data->find("rows")->as_array().size(), shapes[i].second);
    const Json* columns = data->find("columns");
    EXPECT_EQ(columns && !columns->is_null(), i == 0) << lines[i];
  }
  EXPECT_TRUE(contains(lines[0], R"("typeName":"Integer")")) << lines[0];
  EXPECT_TRUE(contains(lines[0], R"("class":"number")")) << lines[0];

  ASSERT_EQ(execute(session, "create temporary table t3 (n int)").first, 0);
  ASSERT_EQ(execute(session, "insert into t3 values (1), (2), (3)").first, 0);
  auto [us, ul] = execute(session, "update t3 set n = n + 1");
  ASSERT_EQ(us, 0);
  // No chunk: the end marker and the answer.
  ASSERT_EQ(ul.size(), 2u) << ul.front();
  Json outcome = call_data({us, ul.back()});
  EXPECT_EQ(text_at(outcome, "affected"), "3") << ul.back();
}

}  // namespace
