// Reading both schemas of a comparison together, over the scripted driver:
// both reads are in flight at once, and the first failure abandons the other
// read and frees its connection.
#include <algorithm>

#include "qv/driver/capabilities.h"
#include "support.h"

namespace qv::session::test {
namespace {

struct SnapshotReads : ::testing::Test {
  rt::Runtime runtime{{2, 2}};
  std::shared_ptr<driver::testing::FakeScript> script = std::make_shared<driver::testing::FakeScript>();
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  Registry registry;

  void SetUp() override {
    runtime.start();
    drivers->install(std::make_shared<driver::testing::FakeDriver>(script, DbKind::Postgres));
    registry = std::make_shared<SessionRegistry>(runtime, RegistryOptions{nullptr, drivers, nullptr});
  }
  void TearDown() override { runtime.stop(); }

  std::string open(const std::string& id, bool snapshots = true) {
    driver::ConnectRequest req;
    req.config = std::make_shared<ConnectionConfig>();
    auto conn = run(runtime, drivers->driver_for(DbKind::Postgres).open_connection(req, std::nullopt));
    SessionEntry e;
    e.info.id = SessionId{id};
    e.info.capabilities = driver::kind_capabilities_of(DbKind::Postgres);
    if (!snapshots) std::erase(e.info.capabilities.duties, Duty::Snapshot);
    e.info.access = Access::ReadWrite;
    e.info.shares_one_connection = true;
    e.work_handle = e.meta_handle = std::make_shared<ConnectionHandle>(std::move(*conn));
    e.kind = DbKind::Postgres;
    EXPECT_TRUE(registry->insert_session(id, std::move(e)));
    return id;
  }
  rt::CancelSignal hold(const std::string& path) {
    rt::CancelSignal gate;
    std::lock_guard l(script->m);
    script->snapshot_holds[path] = gate;
    return gate;
  }
  void answer(const std::string& path, std::string schema) {
    std::lock_guard l(script->m);
    script->snapshots[path] = SchemaSnapshot{std::move(schema), {SnapshotTable{"t", NodeKind::Table, {}, {}, {}}}};
  }
  bool called(const std::string& call) {
    auto calls = script->calls_copy();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  auto both(std::string left, std::string left_path, std::string right, std::string right_path) {
    return start(runtime, read_schema_snapshots(registry, SchemaSide{left, driver::ObjectPath{{left_path}}},
                                                SchemaSide{right, driver::ObjectPath{{right_path}}}));
  }
};

TEST_F(SnapshotReads, BothSidesAreInFlightBeforeEitherAnswers) {
  open("a");
  open("b");
  answer("left", "public");
  answer("right", "staging");
  auto left_gate = hold("left");
  auto right_gate = hold("right");
  auto f = both("a", "left", "b", "right");
  // Neither read can answer until released, so seeing both started proves
  // that the second did not wait for the first.
  ASSERT_TRUE(eventually([&] { return called("snapshot left") && called("snapshot right"); }));
  right_gate.cancel();
  left_gate.cancel();
  auto got = finish(f);
  ASSERT_TRUE(got) << message_of(got.error());
  EXPECT_EQ(got->left.schema, "public");
  EXPECT_EQ(got->right.schema, "staging");
}

TEST_F(SnapshotReads, OneSessionOnBothSidesReadsOneAfterTheOther) {
  open("a");
  answer("left", "public");
  answer("right", "staging");
  auto gate = hold("left");
  auto f = both("a", "left", "a", "right");
  ASSERT_TRUE(eventually([&] { return called("snapshot left"); }));
  // The right read queues behind the left one on the single catalogue lock.
  EXPECT_FALSE(called("snapshot right"));
  gate.cancel();
  auto got = finish(f);
  ASSERT_TRUE(got) << message_of(got.error());
  EXPECT_EQ(got->right.schema, "staging");
}

TEST_F(SnapshotReads, AFailureAbandonsTheOtherReadAndFreesItsLock) {
  open("a");
  open("b");
  hold("left");  // never released: only abandoning it ends this read
  {
    std::lock_guard l(script->m);
    script->snapshot_errors["right"] = AppError::refused("schema \"nope\" does not exist");
  }
  auto f = both("a", "left", "b", "right");
  auto got = finish(f);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), AppError::refused("schema \"nope\" does not exist"));
  EXPECT_TRUE(called("snapshot left dropped"));
  answer("again", "public");
  auto again = run(runtime, read_schema_snapshot(registry, "a", driver::ObjectPath{{"again"}}));
  ASSERT_TRUE(again) << message_of(again.error());
  EXPECT_EQ(again->schema, "public");
}

TEST_F(SnapshotReads, RefusalsComeBeforeAnyRead) {
  open("a", false);
  open("b");
  answer("right", "staging");
  struct Case {
    const char* what;
    std::string left, right;
    AppError error;
  } cases[] = {
      {"left driver reads no snapshot", "a", "b", AppError::refused("this driver reads no schema as a snapshot")},
      {"right session closed", "b", "gone", AppError::internal("no session with id gone")},
  };
  for (const auto& c : cases) {
    auto f = both(c.left, "right", c.right, "right");
    auto got = finish(f);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace qv::session::test
