// copy_relation over scripted drivers, for what a real server will not
// produce on demand: a source value cut although whole values were asked
// for, a result that stops without saying it was complete, and dump plans
// of no relation or of two. The target's scripted load refuses everything,
// so a failure that reached it would answer that refusal instead.
#include <gtest/gtest.h>

#include <qv/testing/run_on.h>
#include "qv/commands/copy.h"
#include "qv/driver/testing/fake_driver.h"

using namespace qv;
using namespace qv::commands;

namespace {

class FakeCopy : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<driver::testing::FakeScript> source = std::make_shared<driver::testing::FakeScript>();
  std::shared_ptr<driver::testing::FakeScript> target = std::make_shared<driver::testing::FakeScript>();
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  session::Registry registry;

  void SetUp() override {
    runtime.start();
    drivers->install(std::make_shared<driver::testing::FakeDriver>(source, DbKind::Mysql));
    drivers->install(std::make_shared<driver::testing::FakeDriver>(target, DbKind::Postgres));
    registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{nullptr, drivers, nullptr});
    add_session("source-session", DbKind::Mysql);
    add_session("target-session", DbKind::Postgres);
  }
  void TearDown() override { runtime.stop(); }

  void add_session(const std::string& id, DbKind kind) {
    driver::ConnectRequest req;
    req.config = std::make_shared<ConnectionConfig>();
    auto conn = qvtest::run_on(runtime, drivers->driver_for(kind).open_connection(req, std::nullopt));
    ASSERT_TRUE(conn);
    session::SessionEntry e;
    e.info.id = SessionId{id};
    e.info.capabilities = (*conn)->capabilities();
    e.info.access = Access::ReadWrite;
    e.info.shares_one_connection = true;
    e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(*conn));
    e.kind = kind;
    ASSERT_TRUE(registry->insert_session(id, std::move(e)));
  }

  static driver::DumpRelation relation(const std::string& name) {
    driver::DumpRelation r;
    r.qualified = "`" + name + "`";
    r.columns = {"`id`", "`body`"};
    r.select = "select `id`, `body` from `" + name + "`";
    return r;
  }

  Result<CopyReport, AppError> copy() {
    auto begun = registry->insert_begun_request("source-session");
    EXPECT_TRUE(begun);
    CopyCall call{*begun, CopyRequest{SessionId{"source-session"}, SessionId{"target-session"},
                                      ObjectPath{{"shop", "notes"}}, ObjectPath{{"db", "public", "tables", "notes"}}}};
    return qvtest::run_on(runtime, run_copy(registry, std::move(call), nullptr));
  }
};

TEST_F(FakeCopy, ASourceThatCannotBeReadWholeWritesNothing) {
  driver::DumpPlan one;
  one.relations = {relation("notes")};
  driver::DumpPlan two;
  two.relations = {relation("notes"), relation("more_notes")};
  target->dump = one;

  auto cut = [] {
    driver::testing::FakeStatement st;
    st.columns = {ColumnMeta{"id", "int", 23, ValueClass::Number, std::nullopt},
                  ColumnMeta{"body", "text", 25, ValueClass::Text, std::nullopt}};
    st.rows = {{std::string("1"), std::string("short")}, {std::string("2"), std::string(70000, 'x')}};
    st.cut_whole_values = true;
    return st;
  };
  auto unended = cut();
  unended.cut_whole_values = false;
  unended.no_end = true;

  struct Case {
    const char* what;
    std::optional<driver::DumpPlan> plan;
    driver::testing::FakeStatement rows;
    AppError error;
  } cases[] = {
      {"a value cut at the display limit", one, cut(),
       AppError::refused("a value in column 2 is longer than this driver can read whole (70000 bytes), so nothing "
                         "was written from it")},
      {"a result without its complete mark", one, unended,
       AppError::internal("the result stopped before the server said it was complete")},
      {"a plan of two relations", two, cut(),
       AppError::refused("a copy goes from one relation into one relation, and this names more than one")},
      {"a plan of none", driver::DumpPlan{}, cut(),
       AppError::refused("a copy goes from one relation into one relation, and this names more than one")},
  };
  for (auto& c : cases) {
    source->dump = c.plan;
    source->fallback = c.rows;
    auto r = copy();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << display_app_error(r.error());
    EXPECT_TRUE(registry->request_ids().empty()) << c.what;
  }
}

TEST_F(FakeCopy, AnOpenTransactionOnTheTargetIsRefusedBeforeAnythingIsRead) {
  driver::DumpPlan one;
  one.relations = {relation("notes")};
  source->dump = one;
  target->dump = one;
  {
    std::lock_guard l(target->m);
    target->tx = TxStatus{TxState::Open, std::nullopt};
  }
  auto r = copy();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::refused("a transaction is open on this connection: commit or roll it back before "
                                         "writing these rows"));
  for (const auto& call : source->calls_copy()) EXPECT_EQ(call.rfind("execute", 0), std::string::npos) << call;
  EXPECT_TRUE(registry->request_ids().empty());
}

}  // namespace
