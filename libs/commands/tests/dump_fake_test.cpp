// dump_objects over the scripted driver, for what a real server will not
// produce on demand: a value cut although whole values were asked for, a
// stream that stops without its complete mark, a plan the dump cannot
// write, a held connection, and a clock that moves exactly as a test says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <qv/testing/run_on.h>
#include "fake_task_fixture.h"
#include "qv/commands/dump.h"
#include "qv/driver/refusal.h"
#include "qv/driver/testing/fake_driver.h"
#include "qv/runtime/clock.h"
#include "qv/shell/dialogs.h"

using namespace qv;
using namespace qv::commands;

namespace {

// A steady clock that moves 100 milliseconds every time it is read, so that
// every batch of rows is a progress tick.
class TickEveryReadClock final : public rt::Clock {
 public:
  std::int64_t unix_ms() const override { return rt::system_clock().unix_ms(); }
  SteadyTime steady_now() const override {
    std::lock_guard l(m_);
    now_ += std::chrono::milliseconds(100);
    return now_;
  }

 protected:
  boost::asio::awaitable<bool> do_sleep_until(SteadyTime deadline, rt::CancelSignal cancel) override {
    co_return co_await rt::system_clock().sleep_for(deadline - steady_now(), std::move(cancel));
  }
  bool do_sleep_until_blocking(SteadyTime deadline, const rt::CancelSignal& cancel) override {
    return rt::system_clock().sleep_for_blocking(deadline - steady_now(), cancel);
  }

 private:
  mutable std::mutex m_;
  mutable SteadyTime now_{};
};

driver::DumpRelation fake_relation(const std::string& name, std::vector<std::string> columns) {
  driver::DumpRelation r;
  r.relation = name;
  r.name = name;
  r.columns = std::move(columns);
  r.create_sql = "create table " + name + " (...)";
  r.select = "select from " + name;
  r.row_form = driver::kMarkerColumn;
  return r;
}

// A statement answering marker rows of one integer column, `per_batch` to a
// batch.
driver::testing::FakeStatement marker_rows(std::size_t n, std::size_t per_batch = 500) {
  driver::testing::FakeStatement st;
  st.columns = {ColumnMeta{"a", "int4", 23, ValueClass::Number, std::nullopt},
                ColumnMeta{"m", "text", 25, ValueClass::Text, std::nullopt}};
  for (std::size_t i = 1; i <= n; ++i) st.rows.push_back({std::to_string(i), std::string("i")});
  st.chunk_rows = per_batch;
  return st;
}

class FakeDump : public commands::testing::FakeTaskTest {
 protected:
  FakeDump() : FakeTaskTest("qv-dump-fake-", "fake-dump-session") {}

  Result<DumpReport, AppError> dump_to(const std::filesystem::path& target, DumpProgressFn progress = nullptr) {
    std::string session = fake_session();
    auto begun = registry->insert_begun_request(session);
    EXPECT_TRUE(begun);
    request = *begun;
    chosen.remember(target.string());
    DumpCall call{session, request, ObjectPath{{"db", "s"}}, target.string()};
    return qvtest::run_on(runtime, run_dump(registry, chosen, std::move(call), std::move(progress)));
  }

  static std::string text_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool nothing_left(const std::filesystem::path& target) const {
    return !std::filesystem::exists(target) && !std::filesystem::exists(target.string() + ".quorvantel-part");
  }
};

TEST_F(FakeDump, AMessageWhenEachRelationIsCompleteCountingTheBytesWrittenSoFar) {
  driver::DumpPlan plan;
  plan.setup = {"set x = 1"};
  plan.relations = {fake_relation("r1", {"a"}), fake_relation("r2", {"a"}), fake_relation("r3", {"a"})};
  script->dump = plan;
  script->set("select from r1", marker_rows(3, 1));
  script->set("select from r2", marker_rows(0));
  script->set("select from r3", marker_rows(1));
  std::vector<DumpProgress> progress;
  auto target = dir / "three.sql";
  auto r = dump_to(target, [&](const DumpProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(r) << display_app_error(r.error());
  const std::string expected =
      "set x = 1;\n"
      "create table r1 (...);\n\n"
      "insert into r1 (a) values\n  (1),\n  (2),\n  (3);\n\n"
      "create table r2 (...);\n\n\n"
      "create table r3 (...);\n\n"
      "insert into r3 (a) values\n  (1);\n\n";
  EXPECT_EQ(text_of(target), expected);
  EXPECT_EQ(*r, (DumpReport{3, 4, expected.size(), false}));
  // The clock never moved: one message per relation, none before the first
  // or after the last, each counting what the file holds by then (a
  // relation's statement is closed when the next one begins).
  const std::string first = "set x = 1;\ncreate table r1 (...);\n\ninsert into r1 (a) values\n  (1),\n  (2),\n  (3)";
  const std::string second = first + ";\n\ncreate table r2 (...);\n\n";
  const std::string third = second + "\ncreate table r3 (...);\n\ninsert into r3 (a) values\n  (1)";
  EXPECT_EQ(progress,
            (std::vector<DumpProgress>{{1, 3, first.size(), 3}, {2, 3, second.size(), 3}, {3, 4, third.size(), 3}}));
  EXPECT_EQ(script->settings_read, 1);
  EXPECT_EQ(script->settings_written, 1);
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(FakeDump, WhatTheDumpRefusesLeavesNoFileAndPutsTheSettingsBack) {
  struct Case {
    const char* what;
    std::vector<driver::DumpRelation> relations;
    driver::testing::FakeStatement rows;
    AppError error;
    int settings;  // read and written back
  };
  driver::testing::FakeStatement cut;
  cut.columns = {ColumnMeta{"a", "int4", 23, ValueClass::Number, std::nullopt},
                 ColumnMeta{"b", "text", 25, ValueClass::Text, std::nullopt},
                 ColumnMeta{"m", "text", 25, ValueClass::Text, std::nullopt}};
  cut.rows = {{std::string("1"), std::string(70000, 'x'), std::string("it")}};
  cut.cut_whole_values = true;
  auto endless = marker_rows(2);
  endless.no_end = true;
  auto narrow = marker_rows(1);
  narrow.rows = {{std::string("1"), std::string("ii")}};
  auto failing = marker_rows(600);
  failing.error = AppError::query("the server went away");
  failing.error_after_rows = 500;
  const std::vector<Case> cases = {
      {"a value cut although asked whole",
       {fake_relation("r", {"a", "b"})},
       cut,
       AppError::refused("a value in column 2 is longer than this driver can read whole (70000 bytes), so nothing "
                         "was written from it"),
       1},
      {"a stream without its complete mark",
       {fake_relation("r", {"a"})},
       endless,
       AppError::internal("the result stopped before the server said it was complete"),
       1},
      {"a relation without columns after one with rows",
       {fake_relation("r", {"a"}), fake_relation("q", {})},
       marker_rows(2),
       AppError::internal(std::string(kDumpNamesNoColumns)),
       1},
      {"a marker for more values than the row has",
       {fake_relation("r", {"a"})},
       narrow,
       AppError::internal("this dump row carries 1 values and a marker for 2"),
       1},
      {"the server failing part way", {fake_relation("r", {"a"})}, failing, AppError::query("the server went away"), 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    driver::DumpPlan plan;
    plan.relations = c.relations;
    script->dump = plan;
    script->settings_read = script->settings_written = 0;
    script->fallback = c.rows;
    auto target = dir / ("refused" + std::to_string(n++) + ".sql");
    auto r = dump_to(target);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << display_app_error(r.error());
    EXPECT_TRUE(nothing_left(target)) << c.what;
    EXPECT_EQ(script->settings_read, c.settings) << c.what;
    EXPECT_EQ(script->settings_written, c.settings) << c.what;
    EXPECT_TRUE(registry->request_ids().empty()) << c.what;
  }
  // A driver without dumps refuses in its own words before any setting is
  // touched.
  script->dump.reset();
  script->settings_read = script->settings_written = 0;
  auto target = dir / "no-dumps.sql";
  auto r = dump_to(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), driver::refusal(DbKind::Postgres, driver::phrase::kDump)) << display_app_error(r.error());
  EXPECT_TRUE(nothing_left(target));
  EXPECT_EQ(script->settings_read, 0);
  EXPECT_EQ(script->settings_written, 0);
}

TEST_F(FakeDump, APlanOfNothingGivesAnEmptyFileAndNoMessage) {
  script->dump = driver::DumpPlan{};
  std::vector<DumpProgress> progress;
  auto target = dir / "empty.sql";
  auto r = dump_to(target, [&](const DumpProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(r) << display_app_error(r.error());
  EXPECT_EQ(*r, (DumpReport{0, 0, 0, false}));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(text_of(target), "");
  EXPECT_TRUE(progress.empty());
}

// A dump killed with the program leaves its part file behind; the next dump
// of that target takes its place, and none of the dead run's bytes stay.
TEST_F(FakeDump, APartFileLeftByARunThatDiedGoesWithTheNextDump) {
  script->dump = driver::DumpPlan{};
  auto target = dir / "again.sql";
  std::ofstream(target.string() + ".quorvantel-part", std::ios::binary) << std::string(1 << 20, 'z');
  auto r = dump_to(target);
  ASSERT_TRUE(r) << display_app_error(r.error());
  EXPECT_EQ(text_of(target), "");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
}

// The second relation's statement waits for the cancel once its rows are
// out; the cancel comes with the message that the first one is complete.
TEST_F(FakeDump, ACancelIsAReportWithTheCountsReachedAndNoFile) {
  driver::DumpPlan plan;
  plan.relations = {fake_relation("r1", {"a"}), fake_relation("r2", {"a"}), fake_relation("r3", {"a"})};
  script->dump = plan;
  script->set("select from r1", marker_rows(4));
  auto stalls = marker_rows(2);
  stalls.stall = true;
  script->set("select from r2", stalls);
  script->set("select from r3", marker_rows(1));
  auto target = dir / "cancelled.sql";
  {
    std::ofstream old(target, std::ios::binary);
    old << "an older file";
  }
  auto r = dump_to(target, [&](const DumpProgress& p) {
    if (p.tables == 1) (void)registry->signal_request_cancel(request);
  });
  ASSERT_TRUE(r) << display_app_error(r.error());
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->tables, 2u);
  EXPECT_EQ(r->rows, 4u);
  EXPECT_EQ(text_of(target), "an older file");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
  EXPECT_EQ(script->settings_written, 1);
  for (const auto& c : script->calls_copy()) EXPECT_NE(c, "execute select from r3");
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(FakeDump, ACancelWhileAnotherStatementHoldsTheConnectionAnswersAtOnce) {
  driver::DumpPlan plan;
  plan.relations = {fake_relation("r1", {"a"})};
  script->dump = plan;
  script->fallback = marker_rows(1);
  std::string session = fake_session();
  auto handle = registry->find_work_session(session);
  ASSERT_TRUE(handle);
  rt::CancelSignal release;
  std::promise<void> holding;
  boost::asio::co_spawn(
      runtime.make_strand(),
      [h = *handle, release, &holding]() -> boost::asio::awaitable<void> {
        auto held = co_await session::hold(h);
        holding.set_value();
        (void)co_await release.wait();
      },
      boost::asio::detached);
  holding.get_future().wait();
  auto begun = registry->insert_begun_request(session);
  ASSERT_TRUE(begun);
  request = *begun;
  ASSERT_TRUE(registry->signal_request_cancel(request));
  auto target = dir / "held.sql";
  chosen.remember(target.string());
  auto r = qvtest::run_on(
      runtime,
      run_dump(registry, chosen, DumpCall{session, request, ObjectPath{{"db", "s"}}, target.string()}, nullptr));
  release.cancel();
  ASSERT_TRUE(r) << display_app_error(r.error());
  EXPECT_EQ(*r, (DumpReport{0, 0, 0, true}));
  EXPECT_TRUE(nothing_left(target));
  EXPECT_EQ(script->settings_read, 0);
  EXPECT_EQ(script->settings_written, 0);
  EXPECT_TRUE(registry->request_ids().empty());
}

class FakeDumpTicking : public FakeDump {
 protected:
  TickEveryReadClock clock;
  void SetUp() override { start_with(&clock); }
};

// Each batch finds 100 milliseconds gone, so each is followed by a message;
// completion adds one more. A relation counts as finished only once its rows
// are all written: while the first is written, none is.
TEST_F(FakeDumpTicking, EveryBatchAfterTheIntervalSendsAMessage) {
  driver::DumpPlan plan;
  plan.relations = {fake_relation("r1", {"a"}), fake_relation("r2", {"a"})};
  script->dump = plan;
  script->set("select from r1", marker_rows(3, 1));
  script->set("select from r2", marker_rows(1));
  std::vector<DumpProgress> progress;
  auto r = dump_to(dir / "ticking.sql", [&](const DumpProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(r) << display_app_error(r.error());
  const std::string one = "create table r1 (...);\n\ninsert into r1 (a) values\n  (1)";
  const std::string two = one + ",\n  (2)";
  const std::string three = two + ",\n  (3)";
  const std::string four = three + ";\n\ncreate table r2 (...);\n\ninsert into r2 (a) values\n  (1)";
  EXPECT_EQ(progress, (std::vector<DumpProgress>{{0, 1, one.size(), 2},
                                                 {0, 2, two.size(), 2},
                                                 {0, 3, three.size(), 2},
                                                 {1, 3, three.size(), 2},
                                                 {1, 4, four.size(), 2},
                                                 {2, 4, four.size(), 2}}));
}

boost::asio::awaitable<void> dump_ignoring_answer(session::Registry registry, const shell::ChosenFiles& chosen,
                                                  DumpCall call) {
  (void)co_await run_dump(std::move(registry), chosen, std::move(call), nullptr);
}

// The program going away in the middle of a dump drops its task: the part
// file and the begun request must not outlive it.
TEST(FakeDumpDropped, ADroppedDumpRemovesItsPartFileAndEndsItsRequest) {
  auto dir = commands::testing::fresh_test_folder("qv-dump-dropped-");
  auto target = dir / "dropped.sql";
  commands::testing::OwnRuntimeSession s;
  driver::DumpPlan plan;
  plan.relations = {fake_relation("r1", {"a"})};
  s.script->dump = plan;
  auto st = marker_rows(2);
  st.chunk_delay = std::chrono::hours(1);  // the dump waits on the runtime's timer for its first rows
  s.script->fallback = st;
  shell::ChosenFiles chosen;
  chosen.remember(target.string());
  ASSERT_NO_FATAL_FAILURE(s.open("dropped-dump"));
  boost::asio::co_spawn(s.runtime->make_strand(),
                        dump_ignoring_answer(s.registry, chosen,
                                             DumpCall{"dropped-dump", s.request, ObjectPath{{"db"}}, target.string()}),
                        boost::asio::detached);
  ASSERT_NO_FATAL_FAILURE(s.expect_dropped_cleanly(target));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
