#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

#include "qv/commands/dispatcher.h"
#include "qv/runtime/runtime.h"

using namespace qv;
using namespace qv::commands;

namespace {

struct DispatcherTest : ::testing::Test {
  rt::Runtime runtime{{2, 2}};
  Dispatcher d{runtime};
  void SetUp() override { runtime.start(); }

  Answer call(std::string cmd, std::string args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    d.call(shell::CallContext{"main", cmd}, *parse_json(args), {}, [&](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
};

TEST_F(DispatcherTest, UnknownAndUnbuiltNamesAreNotFound) {
  for (const char* cmd : {"App_Info", "nonsense_command", "read_rows"}) {
    Answer a = call(cmd, "{}");
    EXPECT_EQ(a.kind, Answer::Kind::Refusal);
    EXPECT_EQ(a.refusal, std::string("Command ") + cmd + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentRefusals) {
  d.on_sync("set_commit_mode", [](Call& c) -> Answer {
    auto id = c.arg<std::string>("sessionId");
    if (!id) return Answer::refused(id.error());
    auto mode = c.arg<std::string>("mode");
    if (!mode) return Answer::refused(mode.error());
    return Answer::ok(Json(*id + "/" + *mode));
  });
  EXPECT_EQ(call("set_commit_mode", R"({"mode":"auto"})").refusal,
            "invalid args `sessionId` for command `set_commit_mode`: command set_commit_mode missing required key "
            "sessionId");
  EXPECT_EQ(call("set_commit_mode", R"({"sessionId":5,"mode":"auto"})").refusal,
            "invalid args `sessionId` for command `set_commit_mode`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call("set_commit_mode", R"({"sessionId":null,"mode":"auto"})").refusal,
            "invalid args `sessionId` for command `set_commit_mode`: invalid type: null, expected a string");
  Answer ok = call("set_commit_mode", R"({"sessionId":"s","mode":"auto","extra":[1]})");
  EXPECT_EQ(ok.kind, Answer::Kind::Ok);
  EXPECT_EQ(ok.value.as_string(), "s/auto");
}

TEST_F(DispatcherTest, OptionalArgumentsMissingOrNullReadTheSame) {
  Json a = *parse_json(R"({"column":null})");
  Json b = *parse_json(R"({})");
  auto x = read_arg<std::optional<std::string>>(a, "read_usages", "column");
  auto y = read_arg<std::optional<std::string>>(b, "read_usages", "column");
  ASSERT_TRUE(x && y);
  EXPECT_FALSE(x->has_value());
  EXPECT_FALSE(y->has_value());
}

TEST_F(DispatcherTest, HandlerFaultsAnswerPanicked) {
  d.on_sync("app_info", [](Call&) -> Answer { throw std::out_of_range("x"); });
  d.on_async("list_themes", [](Call&) -> boost::asio::awaitable<Answer> {
    throw std::bad_alloc();
    co_return Answer::ok(Json());
  });
  for (const char* cmd : {"app_info", "list_themes"}) {
    Answer a = call(cmd, "{}");
    ASSERT_EQ(a.kind, Answer::Kind::Error) << cmd;
    EXPECT_EQ(write_json(a.value), R"({"kind":"Internal","data":{"message":"a background task panicked"}})");
  }
}

TEST_F(DispatcherTest, AsyncCallsRunConcurrently) {
  // A call that waits for a second call to arrive must not hold it up.
  std::mutex m;
  std::condition_variable cv;
  bool acked = false;
  d.on_async("execute_query", [&](Call&) -> boost::asio::awaitable<Answer> {
    auto ex = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> l(m);
        if (acked) co_return Answer::ok(Json("done"));
      }
      boost::asio::steady_timer t(ex, std::chrono::milliseconds(10));
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    co_return Answer::ok(Json("timed out"));
  });
  d.on_async("ack_chunk", [&](Call&) -> boost::asio::awaitable<Answer> {
    {
      std::lock_guard<std::mutex> l(m);
      acked = true;
    }
    cv.notify_all();
    co_return Answer::ok(Json());
  });
  std::promise<Answer> first;
  d.call({"main", "execute_query"}, Json::object(), {}, [&](Answer a) { first.set_value(std::move(a)); });
  EXPECT_EQ(call("ack_chunk", "{}").kind, Answer::Kind::Ok);
  EXPECT_EQ(first.get_future().get().value.as_string(), "done");
}

TEST_F(DispatcherTest, RegisteringTheWrongSortIsABug) {
  EXPECT_THROW(d.on_async("app_info", [](Call&) -> boost::asio::awaitable<Answer> { co_return Answer::ok(Json()); }),
               std::logic_error);
  EXPECT_THROW(d.on_sync("list_themes", [](Call&) { return Answer::ok(Json()); }), std::logic_error);
  EXPECT_THROW(d.on_sync("no_such_command", [](Call&) { return Answer::ok(Json()); }), std::logic_error);
}

}  // namespace
