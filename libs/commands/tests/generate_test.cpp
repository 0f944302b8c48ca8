// The sample and the checks a press makes before any session is touched.
#include "qv/commands/generate.h"
#include "qv/commands/load_road.h"
#include "generate_fixture.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

struct GenerateCommands : ThemeTest {
  void SetUp() override {
    ThemeTest::SetUp();
    SessionServices s;
    s.runtime = &runtime;
    s.sessions = sessions;
    register_generate(d, s);
  }
};

const std::string kFiveRules = R"([{"kind":"sequence","start":"1","step":"1"},{"kind":"integer","min":"1","max":"6"},)"
                               R"({"kind":"words","words":3},{"kind":"bool"},{"kind":"uuid"}])";

std::string spec(std::string rows, std::string rules, std::string seed = "0") {
  return R"({"rows":)" + rows + R"(,"rules":)" + rules + R"(,"seed":")" + seed + R"(","nullPercent":0})";
}

}  // namespace

TEST_F(GenerateCommands, TheSampleIsTheFirstTenRowsOfTheSpec) {
  auto rows = *parse_json(ok("sample_rows", R"({"spec":)" + spec("1000", kFiveRules) + "}"));
  ASSERT_EQ(rows.as_array().size(), 10u);
  EXPECT_EQ(write_json(rows.as_array()[0]),
            R"(["1","5","labore quis magna","false","cb14ae8c-3c92-4e6a-9d53-38d4ba68d3d2"])");
  EXPECT_EQ(*parse_json(ok("sample_rows", R"({"spec":)" + spec("4", kFiveRules) + "}")),
            Json(JsonArray(rows.as_array().begin(), rows.as_array().begin() + 4)));
  for (const char* same : {" 42 ", "+42", "042"})
    EXPECT_EQ(ok("sample_rows", R"({"spec":)" + spec("3", kFiveRules, same) + "}"),
              ok("sample_rows", R"({"spec":)" + spec("3", kFiveRules, "42") + "}"))
        << same;
  // NULL cells cross as null.
  EXPECT_EQ(ok("sample_rows", R"({"spec":{"rows":2,"rules":[{"kind":"nothing"}],"seed":"1","nullPercent":0}})"),
            "[[null],[null]]");
}

TEST_F(GenerateCommands, TheSampleRefusesWhatThePressWould) {
  EXPECT_EQ(error("sample_rows",
                  R"({"spec":)" + spec("5", R"([{"kind":"bool"},{"kind":"moment","from":"0","to":"x"}])") + "}"),
            app_error("Internal", "column 2: to is not a whole number"));
  auto a = call("sample_rows", R"({"spec":{"rows":1,"rules":[],"seed":"1"}})");
  EXPECT_EQ(a.kind, Answer::Kind::Refusal);
  EXPECT_EQ(a.refusal, "invalid args `spec` for command `sample_rows`: missing field `nullPercent`");
  EXPECT_EQ(call("sample_rows", "{}").refusal,
            "invalid args `spec` for command `sample_rows`: command sample_rows missing required key spec");
}

TEST_F(GenerateCommands, APressIsCheckedBeforeAnySessionIsTouched) {
  // No session "nobody" exists, and no request was begun: the spec's own
  // faults are answered first, in their order.
  auto press = [&](const std::string& columns, const std::string& s) {
    auto args = parse_json(R"({"sessionId":"nobody","requestId":"never","path":["db","public","tables","t"],)"
                           R"("columns":)" +
                           columns + R"(,"spec":)" + s + "}");
    auto progress = std::make_shared<generate_testing::GenerateProgress>();
    auto a = generate_testing::press_generate(d, "main", *args, progress);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << a.refusal;
    EXPECT_TRUE(progress->rows().empty());
    EXPECT_TRUE(progress->closed());
    return write_json(a.value);
  };
  EXPECT_EQ(press(R"(["a","b","c"])", spec("1000001", R"([{"kind":"bool"},{"kind":"uuid"}])")),
            app_error("Internal", "this table has 3 columns and the spec carries 2 rules"));
  EXPECT_EQ(press(R"(["a","b"])", spec("1000001", R"([{"kind":"bool"},{"kind":"uuid"}])")),
            app_error("Internal", "1000001 rows were asked for and one press writes 1000000"));
  EXPECT_EQ(press(R"(["a","b","c"])",
                  spec("10", R"([{"kind":"bool"},{"kind":"uuid"},{"kind":"integer","min":"1","max":"ten"}])")),
            app_error("Internal", "column 3: max is not a whole number"));
}

TEST(GeneratedBatches, HoldAtMostSixtyThousandCells) {
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {{0, 1000}, {7, 1000},  {10, 1000}, {60, 1000},
                                                                    {61, 983}, {600, 100}, {60000, 1}, {70000, 1}};
  for (const auto& [columns, rows] : cases) EXPECT_EQ(load_batch_rows(columns), rows) << columns;
}
