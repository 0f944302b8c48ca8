// The schema comparison commands over the scripted driver, for what a real
// catalogue makes slow to arrange: a comparison past its limit, and a
// target whose driver refuses to render a change.
#include <gtest/gtest.h>

#include <qv/testing/run_on.h>
#include "qv/commands/compare.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/driver/testing/fake_driver.h"

using namespace qv;
using namespace qv::commands;

namespace {

class FakeCompare : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<driver::testing::FakeScript> script = std::make_shared<driver::testing::FakeScript>();
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  session::Registry registry;

  void SetUp() override {
    runtime.start();
    drivers->install(std::make_shared<driver::testing::FakeDriver>(script, DbKind::Postgres));
    registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{nullptr, drivers, nullptr});
    driver::ConnectRequest req;
    req.config = std::make_shared<ConnectionConfig>();
    auto conn = qvtest::run_on(runtime, drivers->driver_for(DbKind::Postgres).open_connection(req, std::nullopt));
    ASSERT_TRUE(conn);
    session::SessionEntry e;
    e.info.id = SessionId{"fake"};
    e.info.capabilities = driver::kind_capabilities_of(DbKind::Postgres);
    e.info.access = Access::ReadWrite;
    e.info.shares_one_connection = true;
    e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(*conn));
    e.kind = DbKind::Postgres;
    ASSERT_TRUE(registry->insert_session("fake", std::move(e)));
  }
  void TearDown() override { runtime.stop(); }

  void snapshot(const std::string& schema, std::size_t tables) {
    SchemaSnapshot s{schema, {}};
    for (std::size_t i = 0; i < tables; ++i)
      s.tables.push_back(SnapshotTable{"t" + std::to_string(i), NodeKind::Table, {}, {}, {}});
    std::lock_guard l(script->m);
    script->snapshots["db/" + schema] = std::move(s);
  }
  SchemaPair pair(const std::string& left, const std::string& right) {
    return SchemaPair{{"fake", ObjectPath{{"db", left}}}, {"fake", ObjectPath{{"db", right}}}};
  }
};

TEST_F(FakeCompare, FiveThousandDifferencesAreAnsweredAndOneMoreIsRefused) {
  snapshot("empty", 0);
  snapshot("at", 5000);
  snapshot("over", 5001);
  auto at = qvtest::run_on(runtime, compare_schema_pair(registry, pair("at", "empty")));
  ASSERT_TRUE(at) << display_app_error(at.error());
  EXPECT_EQ(at->size(), 5000u);
  auto over = qvtest::run_on(runtime, compare_schema_pair(registry, pair("empty", "over")));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), AppError::internal("these two schemas differ in 5001 places and a comparison carries 5000"));
}

TEST_F(FakeCompare, TheScriptRendersOnTheRightOrNotAtAll) {
  snapshot("empty", 0);
  snapshot("three", 3);
  // Nothing to change: the target's driver is never asked to render.
  auto same = qvtest::run_on(runtime, compose_compare_script(registry, pair("three", "three")));
  ASSERT_TRUE(same) << display_app_error(same.error());
  EXPECT_EQ(to_json_text(*same), R"({"statements":[],"unwritable":[]})");
  // The scripted driver refuses every change: the whole answer fails with
  // that refusal rather than leaving a statement out.
  auto refused = qvtest::run_on(runtime, compose_compare_script(registry, pair("three", "empty")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), driver::refusal(DbKind::Postgres, driver::phrase::kChangingStructure));
  // A schema the driver cannot read fails the comparison with its words.
  {
    std::lock_guard l(script->m);
    script->snapshot_errors["db/broken"] = AppError::refused("schema \"broken\" does not exist");
  }
  auto broken = qvtest::run_on(runtime, compare_schema_pair(registry, pair("three", "broken")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), AppError::refused("schema \"broken\" does not exist"));
}

}  // namespace
