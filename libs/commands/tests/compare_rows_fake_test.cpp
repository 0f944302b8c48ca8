// compare_relation_rows over scripted drivers, for what a real server will
// not produce on demand: a reading at the exact edge of its memory bound, a
// value cut although whole values were asked for, a result that stops
// without saying it was complete, 5000 and 5001 differences, keys the driver
// names wrongly or not at all. Every case also checks that the request has
// left the registry.
#include <gtest/gtest.h>

#include <qv/testing/run_on.h>
#include "qv/commands/compare_rows.h"
#include "qv/driver/testing/fake_driver.h"

using namespace qv;
using namespace qv::commands;

namespace {

using driver::testing::FakeScript;
using driver::testing::FakeStatement;

const char* const kLeftSelect = "select id, body from left_rows";
const char* const kRightSelect = "select id, body from right_rows";

class FakeRowCompare : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<FakeScript> left = std::make_shared<FakeScript>();
  std::shared_ptr<FakeScript> right = std::make_shared<FakeScript>();
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  session::Registry registry;

  void SetUp() override {
    runtime.start();
    drivers->install(std::make_shared<driver::testing::FakeDriver>(left, DbKind::Postgres));
    drivers->install(std::make_shared<driver::testing::FakeDriver>(right, DbKind::Mysql));
    registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{nullptr, drivers, nullptr});
    add_session("left-session", DbKind::Postgres, true);
    add_session("right-session", DbKind::Mysql, true);
    add_session("no-dump-session", DbKind::Mysql, false);
    left->dump = plan_of({relation("left_rows", kLeftSelect)});
    right->dump = plan_of({relation("right_rows", kRightSelect)});
    left->editable_key = std::vector<std::uint32_t>{0};
  }
  void TearDown() override { runtime.stop(); }

  void add_session(const std::string& id, DbKind kind, bool dumps) {
    driver::ConnectRequest req;
    req.config = std::make_shared<ConnectionConfig>();
    auto conn = qvtest::run_on(runtime, drivers->driver_for(kind).open_connection(req, std::nullopt));
    ASSERT_TRUE(conn);
    session::SessionEntry e;
    e.info.id = SessionId{id};
    e.info.capabilities = (*conn)->capabilities();
    if (!dumps) std::erase(e.info.capabilities.duties, Duty::Dump);
    e.info.access = Access::ReadWrite;
    e.info.shares_one_connection = true;
    e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(*conn));
    e.kind = kind;
    ASSERT_TRUE(registry->insert_session(id, std::move(e)));
  }

  static driver::DumpRelation relation(const std::string& name, const std::string& select) {
    driver::DumpRelation r;
    r.qualified = "\"" + name + "\"";
    r.columns = {"\"id\"", "\"body\""};
    r.select = select;
    return r;
  }
  static driver::DumpPlan plan_of(std::vector<driver::DumpRelation> relations) {
    driver::DumpPlan p;
    p.relations = std::move(relations);
    return p;
  }
  static FakeStatement rows_of(std::vector<Row> rows) {
    FakeStatement st;
    st.columns = {ColumnMeta{"id", "int4", 23, ValueClass::Number, std::nullopt},
                  ColumnMeta{"body", "text", 25, ValueClass::Text, std::nullopt}};
    st.rows = std::move(rows);
    st.chunk_rows = 7;
    return st;
  }
  static FakeStatement numbered(std::size_t from, std::size_t to) {
    std::vector<Row> rows;
    for (std::size_t i = from; i <= to; ++i) rows.push_back({std::to_string(i), std::string("same")});
    return rows_of(std::move(rows));
  }

  Result<std::vector<RowDifference>, AppError> compare(std::uint64_t budget = session::kRowReadingBudget,
                                                       std::string right_session = "right-session") {
    auto begun = registry->insert_begun_request("left-session");
    EXPECT_TRUE(begun);
    return compare_on(*begun, budget, std::move(right_session));
  }
  Result<std::vector<RowDifference>, AppError> compare_on(const std::string& request,
                                                          std::uint64_t budget = session::kRowReadingBudget,
                                                          std::string right_session = "right-session") {
    RowComparison ask{request, "left-session", ObjectPath{{"db", "public", "tables", "left_rows"}},
                      std::move(right_session), ObjectPath{{"shop", "right_rows"}}};
    return qvtest::run_on(runtime, compare_relation_rows(registry, std::move(ask), budget));
  }
};

TEST_F(FakeRowCompare, DifferencesComeInTheOrderOfTheLeftRowsThenTheRightOnes) {
  left->set(kLeftSelect, rows_of({{std::string("1"), std::string("a")},
                                  {std::string("2"), std::nullopt},
                                  {std::string("3"), std::string("c")},
                                  {std::string("4"), std::string("d")}}));
  right->set(kRightSelect, rows_of({{std::string("5"), std::string("e")},
                                    {std::string("4"), std::string("d")},
                                    {std::string("2"), std::string("")},
                                    {std::string("1"), std::string("a")}}));
  auto r = compare();
  ASSERT_TRUE(r) << display_app_error(r.error());
  std::vector<RowDifference> want{
      {RowDifference::CellDiffers{{"2"}, "body", std::nullopt, std::string("")}},
      {RowDifference::RowOnly{Side::Left, {"3"}}},
      {RowDifference::RowOnly{Side::Right, {"5"}}},
  };
  EXPECT_EQ(*r, want);
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(FakeRowCompare, AReadingAtItsBoundIsKeptAndOneByteMoreIsRefused) {
  // Two rows of two cells: 4 × 32 plus the texts' bytes.
  left->set(kLeftSelect, rows_of({{std::string("1"), std::string("abc")}, {std::string("2"), std::nullopt}}));
  right->set(kRightSelect, rows_of({{std::string("1"), std::string("abc")}, {std::string("2"), std::nullopt}}));
  const std::uint64_t weight = 4 * 32 + 1 + 3 + 1;
  auto at_bound = compare(weight);
  ASSERT_TRUE(at_bound) << display_app_error(at_bound.error());
  EXPECT_TRUE(at_bound->empty());

  auto over = compare(weight - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), AppError::refused("this relation holds more than a comparison can keep in memory"));
  EXPECT_TRUE(registry->request_ids().empty());
  // The refused reading was read to its end and let go: the connection
  // answers the next comparison.
  auto again = compare(weight);
  EXPECT_TRUE(again);
}

TEST_F(FakeRowCompare, FiveThousandDifferencesAreAnsweredAndOneMoreIsRefusedWhole) {
  right->set(kRightSelect, numbered(1, 1));
  left->set(kLeftSelect, numbered(1, 5001));
  auto answered = compare();
  ASSERT_TRUE(answered) << display_app_error(answered.error());
  EXPECT_EQ(answered->size(), 5000u);

  left->set(kLeftSelect, numbered(1, 5002));
  auto refused = compare();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            AppError::internal("these two relations differ in 5001 places and a comparison carries 5000"));
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(FakeRowCompare, RefusalsOfTheSidesAndTheirReadings) {
  auto cut = numbered(1, 3);
  cut.rows.push_back({std::string("4"), std::string(70000, 'x')});
  cut.cut_whole_values = true;
  auto unended = numbered(1, 3);
  unended.no_end = true;
  auto failing = numbered(1, 3);
  failing.error = AppError::internal("the server went away");
  failing.error_after_rows = 2;

  struct Case {
    const char* what;
    FakeStatement left_rows;
    std::optional<driver::DumpPlan> left_plan;
    std::optional<std::vector<std::uint32_t>> key;
    std::string right_session;
    AppError error;
  } cases[] = {
      {"a value cut at the display limit", cut, std::nullopt, std::vector<std::uint32_t>{0}, "right-session",
       AppError::refused("a value in column 2 is longer than this driver can read whole (70000 bytes), so "
                         "nothing was written from it")},
      {"a result without its complete mark", unended, std::nullopt, std::vector<std::uint32_t>{0}, "right-session",
       AppError::internal("the result stopped before the server said it was complete")},
      {"a failure part way", failing, std::nullopt, std::vector<std::uint32_t>{0}, "right-session",
       AppError::internal("the server went away")},
      {"a plan of two relations", numbered(1, 3),
       plan_of({relation("left_rows", kLeftSelect), relation("more_rows", kLeftSelect)}), std::vector<std::uint32_t>{0},
       "right-session",
       AppError::refused("a copy goes from one relation into one relation, and this names more than one")},
      {"a plan of none", numbered(1, 3), driver::DumpPlan{}, std::vector<std::uint32_t>{0}, "right-session",
       AppError::refused("a copy goes from one relation into one relation, and this names more than one")},
      {"a key beyond the reading's columns", numbered(1, 3), std::nullopt, std::vector<std::uint32_t>{0, 2},
       "right-session", AppError::internal("the key names a column this reading has not got")},
      {"no editable key and nothing in the tree", numbered(1, 3), std::nullopt, std::nullopt, "right-session",
       AppError::refused("this relation has no primary key and no unique index, so its rows cannot be told apart")},
      {"a side that cannot read rows", numbered(1, 3), std::nullopt, std::vector<std::uint32_t>{0}, "no-dump-session",
       AppError::refused("this connection cannot read a relation's rows")},
      {"a session that is not open", numbered(1, 3), std::nullopt, std::vector<std::uint32_t>{0}, "gone-session",
       AppError::internal("no session with id gone-session")},
  };
  right->set(kRightSelect, numbered(1, 3));
  for (auto& c : cases) {
    left->set(kLeftSelect, c.left_rows);
    left->dump = c.left_plan.value_or(plan_of({relation("left_rows", kLeftSelect)}));
    left->editable_key = c.key;
    auto r = compare(session::kRowReadingBudget, c.right_session);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << display_app_error(r.error());
    EXPECT_TRUE(registry->request_ids().empty()) << c.what;
  }
}

TEST_F(FakeRowCompare, WithoutAnEditableKeyThePrimaryKeyOfTheTreeIsUsed) {
  left->editable_key.reset();
  auto node = [](std::vector<std::string> path, NodeKind kind, std::vector<NodeBadge> badges) {
    driver::TreeNode n;
    n.name = path.back();
    n.path = ObjectPath{std::move(path)};
    n.kind = kind;
    n.badges = std::move(badges);
    return n;
  };
  const std::vector<std::string> table{"db", "public", "tables", "left_rows"};
  auto in_table = [&](std::vector<std::string> tail) {
    auto p = table;
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  left->tree["db/public/tables/left_rows"] = {node(in_table({"indexes"}), NodeKind::Indexes, {}),
                                              node(in_table({"columns"}), NodeKind::Columns, {})};
  left->tree["db/public/tables/left_rows/columns"] = {
      node(in_table({"columns", "body"}), NodeKind::Column, {NodeBadge::NotNull}),
      node(in_table({"columns", "id"}), NodeKind::Column, {NodeBadge::NotNull, NodeBadge::PrimaryKey})};
  left->set(kLeftSelect, rows_of({{std::string("1"), std::string("a")}, {std::string("2"), std::string("b")}}));
  right->set(kRightSelect, rows_of({{std::string("2"), std::string("B")}, {std::string("1"), std::string("a")}}));
  auto r = compare();
  ASSERT_TRUE(r) << display_app_error(r.error());
  std::vector<RowDifference> want{{RowDifference::CellDiffers{{"2"}, "body", std::string("b"), std::string("B")}}};
  EXPECT_EQ(*r, want);

  // A primary key the reading does not carry cannot tell its rows apart.
  left->tree["db/public/tables/left_rows/columns"] = {
      node(in_table({"columns", "code"}), NodeKind::Column, {NodeBadge::PrimaryKey})};
  auto unusable = compare();
  ASSERT_FALSE(unusable);
  EXPECT_EQ(
      unusable.error(),
      AppError::refused("this relation has no primary key and no unique index, so its rows cannot be told apart"));
}

TEST_F(FakeRowCompare, ARequestNotBegunIsRefusedAndACancelledOneReadsNothing) {
  left->set(kLeftSelect, numbered(1, 3));
  right->set(kRightSelect, numbered(1, 3));
  auto other = registry->insert_begun_request("left-session");
  ASSERT_TRUE(other);
  auto not_begun = compare_on("never-begun");
  ASSERT_FALSE(not_begun);
  EXPECT_EQ(not_begun.error(), AppError::internal("this request was not begun"));
  EXPECT_EQ(registry->request_ids(), std::vector<std::string>{*other});
  registry->end_request(*other);

  // A cancel that came before the reading waits for its connection.
  auto begun = registry->insert_begun_request("left-session");
  ASSERT_TRUE(begun);
  ASSERT_TRUE(registry->signal_request_cancel(*begun));
  auto cancelled = compare_on(*begun);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), AppError::cancelled());
  for (const auto& call : left->calls_copy()) EXPECT_EQ(call.find("execute"), std::string::npos) << call;
  EXPECT_TRUE(registry->request_ids().empty());
}

}  // namespace
