// The ground of the export and dump tests that need no server: the fake
// driver installed in a session registry, one session on it, and the files
// a task writes. FakeTaskTest keeps a runtime for the whole test;
// OwnRuntimeSession keeps one the test stops halfway, to drop a task in
// the middle of its work.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <qv/testing/run_on.h>
#include "memory_vault.h"
#include "qv/driver/testing/fake_driver.h"
#include "qv/runtime/runtime.h"
#include "qv/session/session.h"
#include "qv/shell/dialogs.h"

namespace qv::commands::testing {

// Opens a connection of the fake driver and keeps it in `registry` as the
// read-write session `id`; false (and a failure) when either step fails.
inline bool insert_fake_session(rt::Runtime& runtime, driver::DriverRegistry& drivers,
                                session::SessionRegistry& registry, const std::string& id, bool full_entry) {
  driver::ConnectRequest req;
  req.config = std::make_shared<ConnectionConfig>();
  req.application_name = "quorvantel work";
  auto conn = qvtest::run_on(runtime, drivers.driver_for(DbKind::Postgres).open_connection(req, std::nullopt));
  EXPECT_TRUE(conn);
  if (!conn) return false;
  session::SessionEntry e;
  e.info.id = SessionId{id};
  e.info.access = Access::ReadWrite;
  if (full_entry) {
    e.info.shares_one_connection = true;
    e.kind = DbKind::Postgres;
  }
  e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(*conn));
  const bool inserted = static_cast<bool>(registry.insert_session(id, std::move(e)));
  EXPECT_TRUE(inserted);
  return inserted;
}

class FakeTaskTest : public ::testing::Test {
 protected:
  FakeTaskTest(std::string folder_prefix, std::string session_id)
      : folder_prefix_(std::move(folder_prefix)), session_id_(std::move(session_id)) {}

  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<driver::testing::FakeScript> script = std::make_shared<driver::testing::FakeScript>();
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  session::Registry registry;
  shell::ChosenFiles chosen;
  std::filesystem::path dir;
  std::string request;  // the request of the task running

  void SetUp() override { start_with(nullptr); }
  void start_with(rt::Clock* clock) {
    runtime.start();
    drivers->install(std::make_shared<driver::testing::FakeDriver>(script, DbKind::Postgres));
    registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{clock, drivers, nullptr});
    dir = fresh_test_folder(folder_prefix_);
  }
  void TearDown() override {
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The test's one session on the fake driver, opened on first use.
  std::string fake_session() {
    if (auto found = registry->find_work_session(session_id_); found) return session_id_;
    insert_fake_session(runtime, *drivers, *registry, session_id_, true);
    return session_id_;
  }

 private:
  std::string folder_prefix_;
  std::string session_id_;
};

// A runtime the test stops in the middle of a task, the fake driver, and a
// session with a begun request. The test sets `script` up first.
struct OwnRuntimeSession {
  std::shared_ptr<driver::testing::FakeScript> script = std::make_shared<driver::testing::FakeScript>();
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  std::unique_ptr<rt::Runtime> runtime;
  session::Registry registry;
  std::string request;

  // Call under ASSERT_NO_FATAL_FAILURE.
  void open(const std::string& session_id) {
    drivers->install(std::make_shared<driver::testing::FakeDriver>(script, DbKind::Postgres));
    runtime = std::make_unique<rt::Runtime>(rt::RuntimeOptions{2, 2});
    runtime->start();
    registry =
        std::make_shared<session::SessionRegistry>(*runtime, session::RegistryOptions{nullptr, drivers, nullptr});
    ASSERT_TRUE(insert_fake_session(*runtime, *drivers, *registry, session_id, false));
    auto begun = registry->insert_begun_request(session_id);
    ASSERT_TRUE(begun);
    request = *begun;
  }

  // Waits until the task has sent its statement (once its part file exists),
  // then drops it with the runtime: the part file and the begun request must
  // not outlive it. Call under ASSERT_NO_FATAL_FAILURE.
  void expect_dropped_cleanly(const std::filesystem::path& target) {
    auto sent = [&] {
      for (const auto& c : script->calls_copy())
        if (c.starts_with("execute")) return true;
      return false;
    };
    for (int i = 0; i < 60000 && !sent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(sent());
    EXPECT_TRUE(std::filesystem::exists(target.string() + ".quorvantel-part"));
    runtime->stop();
    runtime.reset();  // the suspended task is destroyed with the runtime
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".quorvantel-part"));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(registry->request_ids().empty());
  }
};

}  // namespace qv::commands::testing
