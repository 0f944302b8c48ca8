// generate_rows against the test PostgreSQL cluster: a press writes exactly
// the rows the sample showed first, in batches with progress, in one
// transaction.
#include "generate_fixture.h"
#include "pg_fixture.h"
#include "qv/commands/generate.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PgGenerate : public PostgresStatementCommands {
 protected:
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    register_generate(d, SessionServices{&runtime, sessions, store, folder, vault, nullptr, chosen});
  }
  std::string open_pg() {
    std::string id = save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") +
                              R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") + "\"",
                          R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
    return open_session(id);
  }
  Json press(const std::string& session, const std::string& table, const std::string& columns, const std::string& spec,
             const std::shared_ptr<generate_testing::GenerateProgress>& progress) {
    Json args = *parse_json(R"({"sessionId":")" + session + R"(","requestId":")" + begin(session) + R"(","path":[")" +
                            pg("PGT_DATABASE") + R"(","public","tables",")" + table + R"("],"columns":)" + columns +
                            R"(,"spec":)" + spec + "}");
    auto a = generate_testing::press_generate(d, window, std::move(args), progress);
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << a.refusal << write_json(a.value);
    return a.value;
  }
};

const std::string kRules = R"([{"kind":"sequence","start":"1","step":"1"},{"kind":"integer","min":"1","max":"6"},)"
                           R"({"kind":"words","words":3},{"kind":"bool"},{"kind":"uuid"}])";

}  // namespace

TEST_F(PgGenerate, AHundredThousandRowsBeginWithTheSample) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "drop table if exists gen_many"));
  ASSERT_TRUE(run_to_end(s, "create table gen_many(id bigint primary key, n integer, w text, b boolean, u uuid)"));
  const std::string spec = R"({"rows":100000,"rules":)" + kRules + R"(,"seed":"0","nullPercent":0})";
  Json sample = ok("sample_rows", R"({"spec":)" + spec + "}");

  auto progress = std::make_shared<generate_testing::GenerateProgress>();
  Json outcome = press(s, "gen_many", R"(["id","n","w","b","u"])", spec, progress);
  EXPECT_EQ(write_json(outcome), R"({"rows":"100000","batches":"100"})");
  auto counts = progress->rows();
  ASSERT_EQ(counts.size(), 100u);
  EXPECT_EQ(counts.front(), "1000");
  EXPECT_EQ(counts.back(), "100000");
  EXPECT_TRUE(progress->closed());

  auto read =
      this->read(s, "select id::text, n::text, w, b::text, u::text from gen_many order by gen_many.id limit 10");
  ASSERT_EQ(read.kind, shell::CallAnswer::Kind::Ok);
  auto reading = from_json<Reading>(read.value);
  ASSERT_TRUE(reading) << reading.error();
  Json written = Json::array();
  for (const auto& chunk : reading->chunks)
    for (const auto& row : std::get<RowChunk>(chunk.value).rows) {
      Json cells = Json::array();
      for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json());
      written.push_back(std::move(cells));
    }
  EXPECT_EQ(write_json(written), write_json(sample));
  EXPECT_EQ(first_cell(s, "select count(*)::text from gen_many"), "100000");
}

TEST_F(PgGenerate, ARefusedPressWritesNothing) {
  std::string s = open_pg();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "drop table if exists gen_none"));
  ASSERT_TRUE(run_to_end(s, "create table gen_none(id integer primary key, label text)"));
  // The key repeats from the second row: the server refuses the first batch whole.
  const std::string spec =
      R"({"rows":50,"rules":[{"kind":"sequence","start":"1","step":"0"},{"kind":"words","words":1}],"seed":"3","nullPercent":0})";
  auto progress = std::make_shared<generate_testing::GenerateProgress>();
  Json args =
      *parse_json(R"({"sessionId":")" + s + R"(","requestId":")" + begin(s) + R"(","path":[")" + pg("PGT_DATABASE") +
                  R"(","public","tables","gen_none"],"columns":["id","label"],"spec":)" + spec + "}");
  auto a = generate_testing::press_generate(d, window, std::move(args), progress);
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Error);
  EXPECT_NE(write_json(a.value).find("starting at row 1"), std::string::npos) << write_json(a.value);
  EXPECT_TRUE(progress->rows().empty());
  EXPECT_EQ(first_cell(s, "select count(*)::text from gen_none"), "0");
}
