// The part of a copy settled before any row moves: bare names out of each
// driver's quoting, the columns matched by name, the server route's one
// statement, the batch size and the bound on rows held in memory.
#include <gtest/gtest.h>

#include <variant>

#include "qv/transfer/copy_plan.h"

using namespace qv;
using namespace qv::transfer;

namespace {

driver::DumpRelation copy_relation_of(std::string qualified, std::vector<std::string> columns,
                                      std::optional<std::uint64_t> cap = std::nullopt) {
  driver::DumpRelation r;
  r.qualified = std::move(qualified);
  r.columns = std::move(columns);
  r.row_limit = cap;
  r.select = "select * from " + r.qualified;
  return r;
}

std::string refusal_of(const qv::Result<CopyPlan, AppError>& p) {
  if (p) return "(planned)";
  auto* r = std::get_if<AppError::Refused>(&p.error().value);
  return r ? r->message : "(not a refusal)";
}

TEST(CopyPlan, UnquotesEveryDriversFormAndLeavesOtherTextAlone) {
  struct Case {
    const char* written;
    const char* bare;
  } cases[] = {
      {R"("id")", "id"},   {R"("Order ""Date""")", R"(Order "Date")"},
      {"`a``b`", "a`b"},   {"[a]]b]", "a]b"},
      {"plain", "plain"},  {R"("")", ""},
      {R"(")", R"(")"},    {R"("a"b")", R"("a"b")"},  // a lone closer inside: not one quoted name
      {R"("a")", "a"},     {"[x", "[x"},
      {R"("имя")", "имя"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote_column_name(c.written), c.bare) << c.written;
}

TEST(CopyPlan, MatchesByBareNameInTheTargetsOrderAndSpelling) {
  auto source = copy_relation_of(R"("public"."src")", {R"("extra")", R"("name")", R"("id")"});
  auto target = copy_relation_of(R"("public"."dst")", {R"("ID")", R"("Name")", R"("only_here")"}, 500);
  auto plan = plan_copy(source, target, true);
  ASSERT_TRUE(plan) << refusal_of(plan);
  EXPECT_EQ(plan->columns, (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(plan->positions, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(plan->route, CopyRoute::Server);
  EXPECT_EQ(plan->batch_cap, std::optional<std::uint64_t>(500));
  // The select side reads the source's own spelling: "ID" would name no
  // column of a PostgreSQL source whose column is id.
  EXPECT_EQ(server_copy_statement(*plan),
            R"(insert into "public"."dst" ("ID", "Name") select "id", "name" from "public"."src")");
  EXPECT_EQ(plan_copy(source, target, false)->route, CopyRoute::Wire);
}

TEST(CopyPlan, MatchesAcrossTwoKindsOfQuoting) {
  auto source = copy_relation_of("`shop`.`t`", {"`Id`", "`name`"});
  auto target = copy_relation_of(R"("main"."t")", {R"("id")", R"("NAME")"});
  auto plan = plan_copy(source, target, false);
  ASSERT_TRUE(plan) << refusal_of(plan);
  EXPECT_EQ(plan->columns, (std::vector<std::string>{"id", "NAME"}));
  EXPECT_EQ(plan->positions, (std::vector<std::size_t>{0, 1}));
}

TEST(CopyPlan, RefusesWhatItWouldHaveToGuess) {
  struct Case {
    const char* what;
    std::vector<std::string> source, target;
    const char* refusal;
  } cases[] = {
      {"two target columns in one case",
       {R"("name")"},
       {R"("Name")", R"("NAME")"},
       "`NAME` answers to more than one column here, so a copy would have to guess which"},
      {"two source columns in one case",
       {R"("Name")", R"("NAME")", R"("id")"},
       {R"("id")", R"("name")"},
       "`NAME` answers to more than one column here, so a copy would have to guess which"},
      {"nothing shared", {R"("a")"}, {R"("b")"}, "these two relations share no column, so there is nothing to copy"},
  };
  for (const auto& c : cases) {
    auto plan = plan_copy(copy_relation_of("s", c.source), copy_relation_of("t", c.target), false);
    EXPECT_EQ(refusal_of(plan), c.refusal) << c.what;
  }
}

TEST(CopyPlan, BatchRowsFollowTheLoadsRuleAndTheTargetsCap) {
  struct Case {
    std::size_t columns;
    std::optional<std::uint64_t> cap;
    std::uint64_t rows;
  } cases[] = {
      {2, std::nullopt, 1000},  {60, std::nullopt, 1000}, {61, std::nullopt, 983},
      {100, std::nullopt, 600}, {60000, std::nullopt, 1}, {70000, std::nullopt, 1},
      {10, 500, 500},           {200, 500, 300},          {3, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_batch_rows(c.columns, c.cap), c.rows) << c.columns;
}

TEST(CopyPlan, HeldRowsCountEveryKeptCellAndStopPastTheBound) {
  // Two kept cells per row: positions 2 and 0 of a three-cell source row.
  // Row ("abc", ignored, null) counts 32 + 3 + 32 = 67 bytes.
  auto row = [] { return Row{Cell{"abc"}, Cell{"a long value that is never kept"}, Cell{}}; };
  HeldRows exact({2, 0}, 134);
  auto a = row(), b = row(), c = row();
  EXPECT_TRUE(exact.keep(a));
  EXPECT_TRUE(exact.keep(b));
  EXPECT_EQ(exact.counted(), 134u);
  EXPECT_FALSE(exact.keep(c));
  EXPECT_EQ(exact.counted(), 134u);
  auto kept = exact.take();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (Row{Cell{}, Cell{"abc"}}));

  HeldRows one_short({2, 0}, 133);
  auto d = row(), e = row();
  EXPECT_TRUE(one_short.keep(d));
  EXPECT_FALSE(one_short.keep(e));

  // A row shorter than a position (a driver's value left off) holds an
  // absent cell there.
  HeldRows short_row({0, 5}, kCopyReadBytes);
  Row s{Cell{"x"}};
  ASSERT_TRUE(short_row.keep(s));
  EXPECT_EQ(short_row.take().front(), (Row{Cell{"x"}, Cell{}}));
}

}  // namespace
