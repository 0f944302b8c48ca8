// The program against a Redis server, driven through qv-call as a window
// drives it: a saved connection with a database number and a password
// opened, a long reply streamed in acknowledged chunks, a slow command
// whose late reply never answers the next line, and a command the server
// blocks on, waited for, cancelled, and left by its window.
#include <csignal>
#include <functional>
#include <thread>

#include "program_fixture.h"
#include "qv/testing/redis_server.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

const auto* g_redis_env = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);

class ProgramOnRedis : public ProgramTest {
 protected:
  void SetUp() override {
    server = redistest::server();
    if (!server) GTEST_SKIP() << redistest::kMissing;
    ASSERT_NO_FATAL_FAILURE(start_program());
  }

  std::string open_session() {
    unlock_secrets();
    return open_session_on(save_connection(connection_draft({{"name", "Cache"},
                                                             {"kind", "redis"},
                                                             {"port", Json(std::stoi(server->fact("RT_PORT")))},
                                                             {"database", " 2 "},
                                                             {"username", ""}}),
                                           server->fact("RT_PASSWORD")));
  }
  // The rows of the chunk messages of one answered statement.
  static std::vector<const Json*> chunk_data(const std::vector<Json>& parsed) {
    std::vector<const Json*> out;
    for (const auto& m : parsed)
      if (const Json* msg = m.find("message"))
        if (const Json* d = msg->find("data")) out.push_back(d);
    return out;
  }

  // redis-cli's answer without its closing line break; `args` are shell words.
  std::string cli(const std::string& args) {
    std::string out = server->cli(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Waits for the server to list one of the work connection's sockets
  // blocked (and, with `seconds`, blocked that long by its count), reading
  // the client list again and again; false when it never does.
  bool until_work_blocked(std::uint64_t seconds = 0) {
    return until([&] { return work_blocked(seconds); });
  }
  // Reads the server's client list again and again until `done` holds of
  // it; false when it never does.
  static bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool work_blocked(std::uint64_t seconds = 0) {
    std::string list = cli("CLIENT LIST");
    for (std::size_t at = 0; at < list.size();) {
      std::size_t end = list.find('\n', at);
      if (end == std::string::npos) end = list.size();
      const std::string line = list.substr(at, end - at);
      at = end + 1;
      if (!contains(line, " name=quorvantel-work ")) continue;
      auto field = [&](const std::string& key) {
        auto from = line.find(" " + key + "=");
        if (from == std::string::npos) return std::string();
        from += key.size() + 2;
        return line.substr(from, line.find(' ', from) - from);
      };
      if (contains(field("flags"), "b") && std::stoull("0" + field("idle")) >= seconds) return true;
    }
    return false;
  }

  redistest::Server* server = nullptr;
};

TEST_F(ProgramOnRedis, ASessionNamesItsSocketsAndStreamsALongReplyInChunks) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  std::string names = server->cli("CLIENT LIST");
  EXPECT_TRUE(contains(names, " name=quorvantel-work ")) << names;
  EXPECT_TRUE(contains(names, " name=quorvantel-meta ")) << names;

  std::string push = "RPUSH program:list";
  for (int i = 0; i < 1201; ++i) push += " e" + std::to_string(i);
  ASSERT_EQ(execute(session, "DEL program:list").first, 0);
  ASSERT_EQ(execute(session, push).first, 0);
  auto [status, lines] = execute(session, "LRANGE program:list 0 -1");
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 5u);
  std::vector<Json> parsed;
  for (const auto& l : lines) parsed.push_back(parse_json(l).value_or(Json()));
  auto chunks = chunk_data(parsed);
  ASSERT_EQ(chunks.size(), 3u);
  const std::size_t sizes[] = {500, 500, 201};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i]->find("seq")->as_uint(), i);
    EXPECT_EQ(chunks[i]->find("rows")->as_array().size(), sizes[i]);
    EXPECT_EQ(chunks[i]->find("columns")->is_null(), i != 0);
  }
  EXPECT_EQ(answer_data(status, lines.back()).find("rows")->as_uint(), 1201u);
}

TEST_F(ProgramOnRedis, ALateReplyNeverAnswersTheNextLine) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(execute(session, "SET program:k \"value of k\"").first, 0);
  // Far longer than the 0.5 s response time-out, and no command the server
  // blocks on (those wait as long as they ask).
  auto [slow, slow_lines] = execute(session, "DEBUG SLEEP 2");
  ASSERT_NE(slow, 0);
  ASSERT_FALSE(slow_lines.empty());
  EXPECT_TRUE(contains(slow_lines.back(), "response timeout")) << slow_lines.back();
  // While the server still sleeps a GET times out behind it; the first GET
  // answered answers k's value, never the sleep's OK.
  std::string answered;
  for (int i = 0; i < 60 && answered.empty(); ++i) {
    auto [s, l] = execute(session, "GET program:k");
    ASSERT_FALSE(l.empty());
    if (s == 0) answered = l.front();
    else ASSERT_TRUE(contains(l.back(), "response timeout")) << l.back();
  }
  EXPECT_TRUE(contains(answered, "\"value of k\"")) << answered;
}

// The console waits on a blocking line past the response time-out; what is
// pushed meanwhile reaches the window and leaves the list.
TEST_F(ProgramOnRedis, ABlockingLineShowsWhatIsPushedWhileItWaits) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  cli("-n 2 DEL program:jobs");
  Proc run({QV_CALL, "execute_query", execute_args(session, begin(session), "BLPOP program:jobs 30")}, home.env());
  // Blocked two seconds by the server's count: well past the 0.5 s time-out.
  ASSERT_TRUE(until_work_blocked(2));
  ASSERT_EQ(cli("-n 2 RPUSH program:jobs job-1"), "1");
  auto [status, lines] = Proc::rest(run);
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  auto chunks = chunks_of(lines);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(write_json(*chunks[0].find("rows")), R"([["0","program:jobs"],["1","job-1"]])");
  EXPECT_EQ(cli("-n 2 LLEN program:jobs"), "0");
}

// The cancel of a line that waits for ever ends it on the server too: no
// socket of the program stays blocked, and a later push stays in the list.
TEST_F(ProgramOnRedis, ACancelledBlockingLineIsUnblockedOnTheServer) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  cli("-n 2 DEL program:queue");
  const std::string request = begin(session);
  Proc run({QV_CALL, "execute_query", execute_args(session, request, "BLPOP program:queue 0")}, home.env());
  ASSERT_TRUE(until_work_blocked());
  EXPECT_EQ(cancel_and_finish(run, request), "Cancelled");
  EXPECT_FALSE(work_blocked()) << cli("CLIENT LIST");
  ASSERT_EQ(cli("-n 2 RPUSH program:queue job-1"), "1");
  EXPECT_EQ(cli("-n 2 LLEN program:queue"), "1");
  EXPECT_EQ(execute(session, "PING").first, 0);
}

// A window that goes while its line waits for ever (a tab closed or
// reloaded: its socket closes, here by qv-call killed) can be shown nothing
// more: the line is stopped as a cancel stops it, so the server holds no
// socket of the program blocked and a later push stays in the list. The
// session itself goes on.
TEST_F(ProgramOnRedis, ABlockingLineWhoseWindowWentIsUnblockedOnTheServer) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  cli("-n 2 DEL program:orphan");
  Proc run({QV_CALL, "execute_query", execute_args(session, begin(session), "BLPOP program:orphan 0")}, home.env());
  ASSERT_TRUE(until_work_blocked());
  run.signal(SIGKILL);
  run.wait();
  EXPECT_TRUE(until([&] { return !work_blocked(); })) << cli("CLIENT LIST");
  ASSERT_EQ(cli("-n 2 RPUSH program:orphan job-1"), "1");
  EXPECT_EQ(cli("-n 2 LLEN program:orphan"), "1");
  EXPECT_EQ(execute(session, "PING").first, 0);
}

}  // namespace

// A window that takes no chunk of a long reply of wide values and cancels
// it: the cancel is heard while the reply waits for the window, though the
// driver answers its own cancels, whether the read is still under way (it
// answers as cancelled) or already stopped at its byte limit (it answers
// with what it read); never as a window that stopped acknowledging. The
// session's next line answers.
TEST_F(ProgramOnRedis, ACancelIsHeardWhileTheWindowTakesNoChunks) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  // 1000 values of 100,000 bytes each, in database 2 where the session
  // reads: cut at the display limit, more chunks than the window holds.
  ASSERT_EQ(cli("-n 2 DEL program:wide"), "0");
  ASSERT_EQ(cli("-n 2 EVAL \"for i=1,1000 do redis.call('rpush', KEYS[1], string.rep('x', 100000)) end\" 1 "
                "program:wide"),
            "");
  ASSERT_EQ(cli("-n 2 LLEN program:wide"), "1000");
  auto window = WindowSocket::open(home);
  ASSERT_TRUE(window);
  struct Case {
    bool limits_lifted;
    std::string kind;
  };
  for (const Case& c : {Case{true, "Cancelled"}, Case{false, ""}}) {
    SCOPED_TRACE(c.limits_lifted ? "read under way" : "stopped at its byte limit");
    if (c.limits_lifted) lift_read_limits();
    else std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"fetchRowLimit":10000})";
    auto stopped = window->cancel_unacknowledged(session, "LRANGE program:wide 0 -1", 1, "ECHO hi");
    ASSERT_TRUE(stopped.failure.empty()) << stopped.failure;
    EXPECT_EQ(stopped.kind, c.kind) << write_json(stopped.answer).substr(0, 400);
    ASSERT_TRUE(stopped.next.failure.empty()) << stopped.next.failure;
    ASSERT_EQ(stopped.next_rows.size(), 1u) << write_json(stopped.next.answer);
    EXPECT_EQ(write_json(stopped.next_rows[0]), R"(["hi"])");
  }
  EXPECT_EQ(cli("-n 2 LLEN program:wide"), "1000");
  cli("-n 2 DEL program:wide");
}
