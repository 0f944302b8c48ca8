// The statement workers of a blocking client library wait for the window
// while they hold their thread; in a room of their own, results nobody
// acknowledges leave the local store its blocking pool.
#include "query_fixture.h"

#include <sqlite3.h>

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

// How many windows have taken a whole window of chunks.
struct FullWindows {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  // Waits until `n` windows are full (the hang guard bounds it).
  bool reach(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, kHangGuard, [&] { return count >= n; });
  }
};

// A window that takes every chunk and acknowledges none.
class SilentWindow final : public shell::Channel {
 public:
  explicit SilentWindow(std::shared_ptr<FullWindows> full) : full_(std::move(full)) {}
  bool send(Json message) override { return try_send(message); }
  bool try_send(Json&) override {
    std::lock_guard l(m_);
    if (++received_ == session::kChunkWindow) {
      std::lock_guard f(full_->m);
      ++full_->count;
      full_->cv.notify_all();
    }
    return true;
  }
  void when_writable(std::function<void()> fn) override { fn(); }
  void end() override {}
  bool closed() const override { return false; }
  void on_close(std::function<void()>) override {}
  std::uint64_t sent() const override {
    std::lock_guard l(m_);
    return received_;
  }

 private:
  std::shared_ptr<FullWindows> full_;
  mutable std::mutex m_;
  std::uint64_t received_ = 0;
};

// Two threads in the blocking pool and two in the statement room: eight
// results of a few thousand rows each that nobody acknowledges are more
// than both.
class StatementRoom : public StatementCommands {
 protected:
  StatementRoom() : StatementCommands(rt::RuntimeOptions{4, 2, 2}) {}
};

TEST_F(StatementRoom, UnacknowledgedResultsLeaveTheStoreItsPool) {
  const std::string path = (folder / "room.sqlite").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table t(a int, b text);"
                           "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000) "
                           "insert into t select i, printf('%040d', i) from n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Whole results: a worker then has far more rows than the window takes.
  set_row_limit(1000000);
  chosen->remember(path);
  const std::string id = save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
  ASSERT_FALSE(id.empty());
  constexpr int kResults = 8;
  std::vector<std::string> sessions_open;
  for (int i = 0; i < kResults; ++i) sessions_open.push_back(open_session(id));

  auto full = std::make_shared<FullWindows>();
  std::vector<std::shared_ptr<SilentWindow>> windows;
  std::vector<PendingCall> running;
  for (const auto& s : sessions_open) {
    auto silent = std::make_shared<SilentWindow>(full);
    Json args = statement_args(s, begin(s), "select a, b from t");
    args.set("onChunk", parse_json(R"({"$channel":1})").value());
    shell::ChannelOpener opener([silent](std::uint64_t) -> std::shared_ptr<shell::Channel> { return silent; });
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    running.push_back(PendingCall{promise->get_future().share(), nullptr, args.find("requestId")->as_string()});
    d.call(shell::CallContext{window, "execute_query"}, std::move(args), opener,
           [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    windows.push_back(std::move(silent));
  }
  // As many results as the room has threads fill their window and hold
  // their workers; the others wait for a worker.
  ASSERT_TRUE(full->reach(2));

  // The local store answers while every result still waits for its window.
  auto listed = start("list_connections", Json::object());
  ASSERT_TRUE(listed.answers());
  EXPECT_EQ(listed.get().kind, shell::CallAnswer::Kind::Ok);
  for (const auto& r : running) EXPECT_FALSE(r.ready_within(0ms)) << "a result ended before the store answered";

  for (const auto& r : running) ok("cancel_query", R"({"requestId":")" + r.request + "\"}");
  for (const auto& r : running) EXPECT_TRUE(r.answers());
}

}  // namespace
