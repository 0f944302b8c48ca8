// The answering of devices on the test PostgreSQL cluster: a device's
// read-only session stays read-only whatever its statements do to the
// session's defaults, and its readings are journalled on this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "pg_fixture.h"
#include "qv/catalog/cache.h"
#include "qv/commands/answering.h"
#include "qv/commands/machines.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PgAnswering : public PostgresStatementCommands {
 protected:
  std::shared_ptr<catalog::CatalogCache> cache;
  std::shared_ptr<Answering> answering;

  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    cache = std::make_shared<catalog::CatalogCache>(session::structure_reader(sessions));
    answering = std::make_shared<Answering>(AnsweringServices{&runtime, sessions, cache, store, vault, folder, {}});
  }
  void TearDown() override {
    if (answering) qvtest::run_on(runtime, answering->let_go("device"));
    PostgresStatementCommands::TearDown();
  }
  Result<Json, AppError> device_asks(bool may_write, const std::string& cmd, const std::string& args) {
    auto answered = qvtest::run_on(runtime, answering->answer("device", may_write, cmd, parse_json(args).value()));
    if (!answered) return err(std::move(answered).error());
    if (auto* doc = std::get_if<Json>(&*answered)) return std::move(*doc);
    // An answer written ahead is what the route sends: the device may hand
    // it on as it came, so it must be in exactly the sorted compact form.
    const std::string& text = std::get<serve::WrittenJson>(*answered).text;
    EXPECT_TRUE(is_written_form(text, kDocumentDepth)) << text;
    auto doc = parse_json(text);
    EXPECT_TRUE(doc) << text;
    return doc ? *doc : Json();
  }
  // One statement read by the device on its own begun request.
  Result<Json, AppError> device_reads(const std::string& session, const std::string& sql) {
    auto r = device_asks(false, "begin_query", "[\"" + session + "\"]");
    EXPECT_TRUE(r);
    Json args = Json::array();
    args.push_back(Json(session));
    args.push_back(r ? *r : Json());
    args.push_back(Json(sql));
    args.push_back(parse_json(R"({"offset":0})").value());
    return device_asks(false, "read_rows", write_json(args));
  }
};

TEST_F(PgAnswering, AReadOnlyDeviceSessionCannotTurnItsDefaultOffAndWriteThroughAFunction) {
  const std::string id = save_pg();
  const std::string own = open_session(id);
  // Left by an earlier run of this test against the same server, if any.
  run_sql(own, "drop function if exists dw()");
  run_sql(own, "drop table if exists dt");
  run_sql(own, "create table dt(a int)");
  run_sql(own, "create function dw() returns int language sql as 'insert into dt values (9) returning 1'");

  auto info = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(info) << write_json(to_json(info.error()));
  EXPECT_EQ(info->find("access")->as_string(), "readOnly");
  const std::string s = info->find("id")->as_string();

  EXPECT_TRUE(device_reads(s, "select set_config('default_transaction_read_only','off',false)"));
  auto wrote = device_reads(s, "select dw()");
  ASSERT_FALSE(wrote) << write_json(*wrote);
  const auto* q = std::get_if<AppError::Query>(&wrote.error().value);
  ASSERT_NE(q, nullptr) << write_json(to_json(wrote.error()));
  EXPECT_EQ(q->sqlstate.value_or(""), "25006");
  EXPECT_EQ(first_cell(own, "select count(*) from dt").value_or(""), "0");

  // Both readings are in this machine's journal under the device's id (it is
  // not on any list of paired devices here), in the default project.
  auto guard = store->lock();
  auto st = guard->prepare("SELECT device, outcome, error_code FROM history WHERE statement = 'select dw()'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->text(std::string_view("device")), "device");
  EXPECT_EQ(*st->text(std::string_view("outcome")), "failed");
  EXPECT_EQ(*st->text(std::string_view("error_code")), "25006");
}

TEST_F(PgAnswering, HoldingsNameEachSessionAndLettingGoClosesThem) {
  const std::string id = save_pg();
  const std::string own = open_session(id);
  auto a = device_asks(false, "open_session", "[\"" + id + "\"]");
  auto b = device_asks(false, "open_session", "[\"" + id + "\"]");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(qvtest::run_on(runtime, answering->device_holdings("device")), (std::vector<std::string>{"t", "t"}));
  EXPECT_EQ(qvtest::run_on(runtime, answering->host_holdings()), std::vector<std::string>{"t"});
  EXPECT_TRUE(qvtest::run_on(runtime, answering->device_holdings("other")).empty());
  qvtest::run_on(runtime, answering->let_go("device"));
  EXPECT_TRUE(qvtest::run_on(runtime, answering->device_holdings("device")).empty());
  auto listed = qvtest::run_on(runtime, session::list_open_sessions(sessions));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u) << "only this machine's own session is left";
  auto after = device_asks(false, "close_session", "[\"" + a->find("id")->as_string() + "\"]");
  ASSERT_FALSE(after);
  EXPECT_TRUE(std::holds_alternative<AppError::Refused>(after.error().value));
}

}  // namespace

namespace {

// A TCP relay to the cluster that holds every connection it accepts until
// the test lets it through: the opening of a device's session waits there
// for as long as the test needs.
class HoldingRelay {
 public:
  HoldingRelay(std::string host, int port) : host_(std::move(host)), port_(port) {
    listener_ = qvtest::listen_loopback(own_port_, 8);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~HoldingRelay() {
    release();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    for (auto& t : pumps_) t.join();
  }
  std::uint16_t port() const { return own_port_; }
  // Waits until a connection has arrived and is held.
  bool wait_for_held() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, kHangGuard, [&] { return held_ > 0; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard l(m_);
      ++held_;
      cv_.notify_all();
      pumps_.emplace_back([this, client] { relay(client); });
    }
  }
  void relay(int client) {
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return released_; });
    }
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    auto pump = [](int from, int to) {
      char buf[16384];
      for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;)
        if (::write(to, buf, static_cast<std::size_t>(n)) != n) break;
      ::shutdown(to, SHUT_WR);
    };
    std::thread back(pump, server, client);
    pump(client, server);
    back.join();
    ::close(client);
    ::close(server);
  }

  std::string host_;
  int port_;
  std::uint16_t own_port_ = 0;
  int listener_ = -1;
  std::thread accepter_;
  std::vector<std::thread> pumps_;
  std::mutex m_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

TEST_F(PgAnswering, ADeviceLetGoWhileItsSessionOpensKeepsNoSession) {
  HoldingRelay relay(pg("PGT_HOST"), std::stoi(pg("PGT_PORT")));
  const std::string id =
      save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + std::to_string(relay.port()) +
               R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") + "\"",
           R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
  ASSERT_FALSE(id.empty());
  auto opening = std::async(std::launch::async, [&] { return device_asks(false, "open_session", "[\"" + id + "\"]"); });
  ASSERT_TRUE(relay.wait_for_held()) << "the opening reached the server's door";
  qvtest::run_on(runtime, answering->let_go("device"));
  relay.release();
  auto opened = opening.get();
  ASSERT_FALSE(opened) << write_json(*opened);
  EXPECT_EQ(write_json(to_json(opened.error())),
            R"({"kind":"Refused","data":{"message":"this device was taken off the list while the connection was opening"}})");
  auto listed = qvtest::run_on(runtime, session::list_open_sessions(sessions));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty()) << "the session opened for the device was closed again";
  EXPECT_TRUE(qvtest::run_on(runtime, answering->device_holdings("device")).empty());
}

}  // namespace
