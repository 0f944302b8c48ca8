// What waits for a session's working connection while a statement the
// person stopped still holds it (the fake server takes the cancel and runs
// on): a load's or a copy's cancel answers at once, nothing written, and
// what still waits once the person leaves the session is refused in its
// own words, never sent on the connection given up.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <optional>
#include <thread>

#include "fake_task_fixture.h"
#include "qv/commands/copy.h"
#include "qv/commands/load_road.h"

using namespace qv;
using namespace qv::commands;
using namespace std::chrono_literals;

namespace {

class StoppedWaiters : public commands::testing::FakeTaskTest {
 protected:
  StoppedWaiters() : FakeTaskTest("qv-stopped-waiters-", "held") {}
  // The stopped statement's reading is never given up by its budget: only
  // the server's end or the session's close lets the connection go.
  void SetUp() override { start_with(&clock); }
  void TearDown() override {
    server_ends.cancel();
    FakeTaskTest::TearDown();
  }

  rt::FakeClock clock;
  rt::CancelSignal server_ends;

  template <class T>
  std::future<std::optional<T>> start(boost::asio::awaitable<T> a) {
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(inner));
    };
    return boost::asio::co_spawn(runtime.make_strand(), wrapped(std::move(a)), boost::asio::use_future);
  }
  // The answer, or none (and a failure) when the call still waits: the guard
  // against a hung suite, never the thing checked.
  template <class T>
  static std::optional<T> finish(std::future<std::optional<T>>& f) {
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the call waits behind the stopped statement";
      return std::nullopt;
    }
    return f.get();
  }
  std::string begin() {
    auto begun = registry->insert_begun_request(fake_session());
    EXPECT_TRUE(begun);
    return begun ? *begun : std::string();
  }

  // A statement whose cancel the server takes and runs on until
  // `server_ends`: cancelled, and left running on the working connection of
  // a session that loads, reads relations and changes structure.
  void stop_a_statement() {
    const std::string session = fake_session();
    {
      auto g = registry->lock_sessions();
      ASSERT_TRUE(g);
      (**g).at(session).info.capabilities.duties = {Duty::Load, Duty::Dump, Duty::Ddl};
    }
    driver::testing::FakeStatement slow;
    slow.columns = {ColumnMeta{"n", "int4", 23, driver::ValueClass::Number, std::nullopt}};
    slow.runs_until = server_ends;
    script->set("select n from slow limit 10", slow);
    auto sent = [&] {
      auto calls = script->calls_copy();
      return std::count(calls.begin(), calls.end(), std::string("execute select n from slow limit 10"));
    };
    const auto sent_before = sent();
    const std::string request = begin();
    auto run =
        start(session::run_statement("select n from slow limit 10", RowsWanted{}, registry, fake_session(), request,
                                     std::make_shared<session::CollectingSink>(registry), session::FetchLimits{}));
    ASSERT_TRUE(eventually([&] { return sent() > sent_before; }));
    ASSERT_TRUE(registry->signal_request_cancel(request));
    // The server says nothing in the stop's moment.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(session::kStopGrace);
    auto answered = finish(run);
    ASSERT_TRUE(answered);
    ASSERT_FALSE(*answered);
    auto left = registry->left_statement(fake_session());
    ASSERT_TRUE(left && *left);
  }
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 60000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::size_t loads() {
    auto calls = script->calls_copy();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), std::string("load")));
  }
};

LoadJob one_row() {
  LoadJob job;
  job.table = ObjectPath{{"db", "public", "tables", "t"}};
  job.columns = {"n"};
  job.rows = {{std::string("1")}};
  return job;
}

// Each waits behind the stopped statement, and its cancel answers at once.
TEST_F(StoppedWaiters, ALoadOrACopyIntoTheSessionIsCancelledAtOnce) {
  ASSERT_NO_FATAL_FAILURE(stop_a_statement());
  // The copy's source is a session of its own, free.
  ASSERT_TRUE(commands::testing::insert_fake_session(runtime, *drivers, *registry, "elsewhere", true));
  {
    auto g = registry->lock_sessions();
    ASSERT_TRUE(g);
    (**g).at("elsewhere").info.capabilities.duties = {Duty::Dump};
  }
  struct Case {
    const char* name;
    std::function<std::future<std::optional<qv::Result<std::uint64_t, AppError>>>(const std::string& request)> start;
  };
  auto counted = [](auto answer) -> boost::asio::awaitable<qv::Result<std::uint64_t, AppError>> {
    auto done = co_await std::move(answer);
    if (!done) co_return err(done.error());
    co_return std::uint64_t{0};
  };
  const Case cases[] = {
      {"a load",
       [&](const std::string& request) {
         return start(counted(run_load(registry, fake_session(), request, one_row())));
       }},
      {"a copy into it",
       [&](const std::string& request) {
         CopyCall call{request, CopyRequest{SessionId{"elsewhere"}, SessionId{fake_session()},
                                            ObjectPath{{"db", "public", "tables", "a"}},
                                            ObjectPath{{"db", "public", "tables", "b"}}}};
         return start(counted(run_copy(registry, std::move(call), nullptr)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = begin();
    auto waiting = c.start(request);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(registry->signal_request_cancel(request));
    auto answer = finish(waiting);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), AppError::cancelled());
  }
  EXPECT_EQ(loads(), 0u) << "nothing was written";
}

// The person leaves the session (closing it gives the connection up at
// once): what waited behind the stopped statement is refused, and nothing
// of it reaches the connection given up. A plan waits beside a request of
// the session's (only one request runs on a session at a time: the begin
// of the next stops the one before), each in a round of its own.
TEST_F(StoppedWaiters, WhatWaitedIsRefusedOnceTheSessionIsLeft) {
  using Waiting = std::future<std::optional<qv::Result<std::uint64_t, AppError>>>;
  auto counted = [](auto answer) -> boost::asio::awaitable<qv::Result<std::uint64_t, AppError>> {
    auto done = co_await std::move(answer);
    if (!done) co_return err(done.error());
    co_return std::uint64_t{0};
  };
  struct Case {
    const char* name;
    std::function<Waiting(const std::string& session, const std::string& request)> start;
  };
  const Case cases[] = {
      {"the console's statement",
       [&](const std::string& s, const std::string& request) {
         return start(counted(session::run_statement("select a from t", RowsWanted{}, registry, s, request,
                                                     std::make_shared<session::CollectingSink>(registry),
                                                     session::FetchLimits{})));
       }},
      {"a change of structure",
       [&](const std::string& s, const std::string& request) {
         return start(
             counted(session::apply_structure_change(registry, s, request, DdlChange{DdlChange::CreateSchema{"s"}})));
       }},
  };
  const AppError refused =
      AppError::refused("this session was closed while this waited for its connection, so nothing of it was sent");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before closed the session: this one opens it anew.
    ASSERT_NO_FATAL_FAILURE(stop_a_statement());
    const std::string s = fake_session();
    auto plan = start(session::explain_statement(registry, s, "select 1", false));
    auto waiting = c.start(s, begin());
    EXPECT_EQ(plan.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    // Both wait for the connection before the session goes: one that came
    // after would rightly find no session at all.
    auto handle = registry->find_work_session(s);
    ASSERT_TRUE(handle);
    for (auto end = std::chrono::steady_clock::now() + 60s; (*handle)->lock.waiting() < 2;) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the two never waited for the connection";
      std::this_thread::yield();
    }
    ASSERT_TRUE(qvtest::run_on(runtime, session::close_sessions(registry, s)));
    auto planned = finish(plan);
    ASSERT_TRUE(planned);
    ASSERT_FALSE(*planned);
    EXPECT_EQ(planned->error(), refused);
    auto answered = finish(waiting);
    ASSERT_TRUE(answered);
    ASSERT_FALSE(*answered);
    EXPECT_EQ(answered->error(), refused);
  }
  auto calls = script->calls_copy();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("execute select a from t")), 0)
      << "nothing of the console's statement was sent";
}

}  // namespace
