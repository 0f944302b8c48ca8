#include <gtest/gtest.h>

#include <thread>

#include "qv/driver/testing/fake_driver.h"
#include <qv/driver/testing/run_now.h>

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;

namespace {
boost::asio::awaitable<std::vector<ResultItem>> drain(DriverConnection& c, StatementRequest req,
                                                      std::optional<AppError>* error) {
  std::vector<ResultItem> items;
  auto s = co_await c.execute_query(req);
  if (!s.ok()) {
    *error = s.error();
    co_return items;
  }
  while (auto item = co_await (*s)->next()) {
    if (!item->ok()) {
      *error = item->error();
      break;
    }
    items.push_back(std::move(item->value()));
  }
  co_return items;
}

std::unique_ptr<DriverConnection> open(FakeDriver& d) {
  ConnectRequest req;
  req.application_name = "quorvantel work";
  auto r = run_now(d.open_connection(req, std::nullopt));
  EXPECT_TRUE(r.ok());
  return std::move(r.value());
}
}  // namespace

TEST(FakeDriver, ScriptedRowsArriveInChunks) {
  auto script = std::make_shared<FakeScript>();
  script->set("select n", counted_rows(1001));
  FakeDriver d(script);
  auto c = open(d);
  std::optional<AppError> error;
  auto items =
      run_now(drain(*c, StatementRequest{"r", {StatementSource::Sql{"select n"}}, rt::CancelSignal(), false}, &error));
  ASSERT_FALSE(error);
  std::vector<std::size_t> sizes;
  for (auto& i : items)
    if (auto* ch = std::get_if<ChunkItem>(&i)) sizes.push_back(ch->chunk.rows.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
  EXPECT_TRUE(std::holds_alternative<EndItem>(items.back()));
  EXPECT_EQ(script->calls_copy().front(), "open quorvantel work");
}

TEST(FakeDriver, ErrorsNoticesAndAffected) {
  auto script = std::make_shared<FakeScript>();
  FakeStatement failing = counted_rows(700);
  failing.error = AppError::query("boom", std::string("XX000"));
  failing.error_after_rows = 600;
  script->set("fail", failing);
  FakeStatement update;
  update.affected = 3;
  update.notices = {"one", "two"};
  script->set("update", update);
  FakeDriver d(script);
  auto c = open(d);

  std::optional<AppError> error;
  auto items =
      run_now(drain(*c, StatementRequest{"r", {StatementSource::Sql{"fail"}}, rt::CancelSignal(), false}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, AppError::query("boom", std::string("XX000")));
  ASSERT_EQ(items.size(), 2u);  // 500 and 100 rows before the error

  error.reset();
  items =
      run_now(drain(*c, StatementRequest{"r", {StatementSource::Sql{"update"}}, rt::CancelSignal(), false}, &error));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<NoticesItem>(items[0]).notices, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(std::get<EndItem>(items[1]).affected, std::optional<std::uint64_t>(3));
}

TEST(FakeDriver, StallEndsCancelledWhenTheSignalRises) {
  auto script = std::make_shared<FakeScript>();
  FakeStatement stall = counted_rows(3);
  stall.stall = true;
  script->set("select pg_sleep(30)", stall);
  FakeDriver d(script);
  auto c = open(d);
  rt::CancelSignal cancel;
  std::thread t([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  std::optional<AppError> error;
  auto items =
      run_now(drain(*c, StatementRequest{"r", {StatementSource::Sql{"select pg_sleep(30)"}}, cancel, false}, &error));
  t.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, AppError::cancelled());
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(script->cancels_seen, 1);
}

TEST(FakeDriver, ClosedConnectionAnswersClosed) {
  auto script = std::make_shared<FakeScript>();
  FakeDriver d(script);
  auto c = open(d);
  run_now([&]() -> boost::asio::awaitable<int> {
    co_await c->close();
    co_return 0;
  }());
  EXPECT_TRUE(c->is_closed());
  auto r = run_now(c->transaction_state());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::connection("this connection is closed", true));
}
