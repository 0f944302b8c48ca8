// The statement commands end to end: the dispatcher in-process on a real
// runtime, a real local store and settings file in a temp folder, a vault
// over an in-memory store, the driver table with the PostgreSQL and SQLite
// drivers, and a recording channel that stands in for a window: it keeps
// every message and acknowledges each result chunk at once through
// ack_chunk, as a window does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/commands/connections.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/query.h"
#include "qv/commands/recent.h"
#include "qv/commands/session.h"
#include "qv/commands/transaction.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/driver-sqlite/sqlite.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/secrets/secrets.h"
#include "qv/session/session.h"
#include "qv/session/ssh_tunnels.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/dialogs.h"
#include "qv/store/settings_file.h"
#include "qv/store/store.h"
#include "memory_vault.h"

namespace qv::commands::query_testing {

using namespace std::chrono_literals;

// Keeps the names of the events sent to every window, nothing else.
struct SeenEvents final : shell::EventSink {
  void emit(std::string_view name, const Json&) override {
    std::lock_guard lock(mutex);
    names.emplace_back(name);
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }
  std::mutex mutex;
  std::vector<std::string> names;
};

using MemorySecrets = commands::testing::MemoryVault;

// How long a test waits for an answer before it calls the program hung: a
// guard against hanging the suite, never the thing a test checks.
inline constexpr std::chrono::seconds kHangGuard{60};

// Waits for `done` (a thing seen from outside: a server's view, a proxy's
// count), up to the hang guard; false when it never came.
template <class Done>
bool until(Done done) {
  for (auto end = std::chrono::steady_clock::now() + kHangGuard; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What the window saw of one acknowledgement.
struct AckSeen {
  std::uint32_t seq = 0;
  shell::CallAnswer answer;
};

// A window's end of one result channel.
class WindowChannel final : public shell::Channel, public std::enable_shared_from_this<WindowChannel> {
 public:
  WindowChannel(Dispatcher& d, std::string window) : d_(d), window_(std::move(window)) {}

  bool send(Json message) override { return try_send(message); }
  bool try_send(Json& message) override {
    std::optional<std::pair<std::string, std::uint32_t>> ack;
    {
      std::lock_guard l(m_);
      if (ended_) return false;
      if (auto chunk = from_json<ResultChunk>(message)) {
        const auto& rows = std::get<RowChunk>(chunk->value);
        ack.emplace(rows.request_id.value, rows.seq);
      }
      messages_.push_back(std::move(message));
      ++pending_acks_;
    }
    if (ack) acknowledge(ack->first, ack->second);
    else finish_ack();
    return true;
  }
  void when_writable(std::function<void()> fn) override { fn(); }
  void end() override {
    std::lock_guard l(m_);
    ended_ = true;
  }
  bool closed() const override {
    std::lock_guard l(m_);
    return ended_;
  }
  void on_close(std::function<void()>) override {}
  std::uint64_t sent() const override {
    std::lock_guard l(m_);
    return messages_.size();
  }

  // Waits until every acknowledgement sent so far has been answered.
  bool settle(std::chrono::milliseconds within = kHangGuard) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, within, [&] { return pending_acks_ == 0; });
  }
  std::vector<Json> messages() const {
    std::lock_guard l(m_);
    return messages_;
  }
  std::vector<AckSeen> acks() const {
    std::lock_guard l(m_);
    return acks_;
  }

 private:
  void acknowledge(const std::string& request, std::uint32_t seq) {
    Json args = Json::object();
    args.push("requestId", Json(request));
    args.push("seq", Json(static_cast<unsigned>(seq)));
    auto self = shared_from_this();
    d_.call(shell::CallContext{window_, "ack_chunk"}, std::move(args), {}, [self, seq](shell::CallAnswer a) {
      std::lock_guard l(self->m_);
      self->acks_.push_back(AckSeen{seq, std::move(a)});
      --self->pending_acks_;
      self->cv_.notify_all();
    });
  }
  void finish_ack() {
    std::lock_guard l(m_);
    --pending_acks_;
    cv_.notify_all();
  }

  Dispatcher& d_;
  std::string window_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Json> messages_;
  std::vector<AckSeen> acks_;
  int pending_acks_ = 0;
  bool ended_ = false;
};

// A call that has been made and may not have answered yet.
struct PendingCall {
  std::shared_future<shell::CallAnswer> answer;
  std::shared_ptr<WindowChannel> channel;
  std::string request;  // the begun request it runs on, if any
  bool ready_within(std::chrono::milliseconds d) const { return answer.wait_for(d) == std::future_status::ready; }
  // Waits for the answer, up to the hang guard.
  bool answers() const { return ready_within(kHangGuard); }
  shell::CallAnswer get() const { return answer.get(); }
};

struct StatementCommands : ::testing::Test {
  StatementCommands() = default;
  // A fixture whose runtime has pools of other sizes.
  explicit StatementCommands(rt::RuntimeOptions options) : runtime(options) {}

  rt::Runtime runtime{rt::RuntimeOptions{4, 8}};
  Dispatcher d{runtime};
  std::filesystem::path folder;
  store::StoreHandle store;
  std::shared_ptr<MemorySecrets> memory = std::make_shared<MemorySecrets>();
  std::shared_ptr<const secrets::SecretsHandle> vault;
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  // The clock of the jump hosts' keepalives, when a test drives them (set
  // before SetUp); the system clock otherwise. It outlives the sessions.
  std::unique_ptr<rt::FakeClock> tunnel_clock;
  // The clock of the session registry (the moment a stop waits for the
  // server's own answer, the drain's budget), when a test holds it still
  // (set before SetUp); the system clock otherwise.
  std::unique_ptr<rt::FakeClock> registry_clock;
  session::Registry sessions;
  std::shared_ptr<shell::ChosenFiles> chosen = std::make_shared<shell::ChosenFiles>();
  SeenEvents events;
  std::string window = "main";

  void SetUp() override {
    runtime.start();
    folder = commands::testing::fresh_test_folder("qv-statements-");
    auto opened = store::Store::open(folder);
    ASSERT_TRUE(opened);
    store = *opened;
    vault = std::make_shared<const secrets::SecretsHandle>(commands::testing::start_memory_vault(folder, memory));
    drivers->install(driver::postgres::make_postgres_driver(runtime));
    driver::sqlite::install_sqlite_driver(*drivers, runtime);
    session::SshTunnelOptions tunnel_options;
    tunnel_options.clock = tunnel_clock.get();
    sessions = std::make_shared<session::SessionRegistry>(
        runtime, session::RegistryOptions{registry_clock.get(), drivers,
                                          session::make_ssh_tunnel_opener(runtime, tunnel_options)});
    register_connections(d, ConnectionServices{runtime, store, *vault, sessions, *chosen, events, nullptr});
    SessionServices services{&runtime, sessions, store, folder, vault, nullptr, chosen};
    register_session(d, services);
    register_query(d, services);
    register_recent(d, RecentServices{&runtime, store});
    register_transaction(d, sessions, nullptr, &runtime, store);
  }
  void TearDown() override {
    // Sessions still open are closed as the program's exit would.
    for (const auto& s : open_ids) call("close_session", R"({"sessionId":")" + s + "\"}");
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // The row limit of one read, through the settings file as a person sets it.
  void set_row_limit(std::uint32_t rows) {
    Settings s;
    s.fetch_row_limit = rows;
    ASSERT_TRUE(store::write_settings_file(folder, s));
  }

  // Asks for the end of the session's stopped statement and answers once
  // the wait holds it, so whatever ends the statement next is surely waited
  // for: a wait that came after the end would rightly answer that nothing
  // was left. Answers no call when the session holds no stopped statement.
  std::optional<PendingCall> wait_stopped(const std::string& session) {
    auto left = sessions->left_statement(session);
    if (!left || !*left) return std::nullopt;
    const long held = left->use_count();
    PendingCall waiting = start("wait_stopped_statement", parse_json(R"({"sessionId":")" + session + "\"}").value());
    for (auto end = std::chrono::steady_clock::now() + kHangGuard; left->use_count() == held;) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::yield();
    }
    return waiting;
  }

  PendingCall start(const std::string& cmd, Json args, bool with_channel = false) {
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    PendingCall pending{promise->get_future().share(), nullptr, {}};
    shell::ChannelOpener opener;
    if (with_channel) {
      auto ch = std::make_shared<WindowChannel>(d, window);
      pending.channel = ch;
      args.set("onChunk", parse_json(R"({"$channel":1})").value());
      opener = shell::ChannelOpener([ch](std::uint64_t) -> std::shared_ptr<shell::Channel> { return ch; });
    }
    d.call(shell::CallContext{window, cmd}, std::move(args), opener,
           [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    return pending;
  }
  shell::CallAnswer call(const std::string& cmd, const std::string& args) {
    auto parsed = parse_json(args);
    EXPECT_TRUE(parsed) << args;
    return start(cmd, parsed ? *parsed : Json::object()).get();
  }
  Json ok(const std::string& cmd, const std::string& args) {
    auto a = call(cmd, args);
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << cmd << ": " << a.refusal << write_json(a.value);
    return a.value;
  }

  // Saves a connection through save_connection and answers its id.
  std::string save(const std::string& draft_fields, const std::string& secrets = "{}") {
    std::string args = R"({"draft":{"name":"t","production":false,"colour":"","access":"readWrite",)"
                       R"("shareOneConnection":false,"projectId":"default","noHistory":false,)" +
                       draft_fields + R"(},"secrets":)" + secrets + "}";
    Json saved = ok("save_connection", args);
    const Json* id = saved.find("id");
    return id && id->is_string() ? id->as_string() : std::string();
  }
  std::string open_session(const std::string& connection_id) {
    Json info = ok("open_session", R"({"connectionId":")" + connection_id + R"(","given":null})");
    const Json* id = info.find("id");
    if (!id || !id->is_string()) return {};
    open_ids.push_back(id->as_string());
    return id->as_string();
  }
  std::string begin(const std::string& session) {
    Json r = ok("begin_query", R"({"sessionId":")" + session + "\"}");
    return r.is_string() ? r.as_string() : std::string();
  }
  static Json statement_args(const std::string& session, const std::string& request, const std::string& sql) {
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("requestId", Json(request));
    args.push("sql", Json(sql));
    args.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
    return args;
  }
  // execute_query on its own begun request, with a window channel.
  PendingCall execute(const std::string& session, const std::string& sql) {
    std::string request = begin(session);
    PendingCall p = start("execute_query", statement_args(session, request, sql), true);
    p.request = request;
    return p;
  }
  // read_rows on its own begun request.
  shell::CallAnswer read(const std::string& session, const std::string& sql) {
    std::string request = begin(session);
    return start("read_rows", statement_args(session, request, sql)).get();
  }
  // count_rows on its own begun request, with no condition: the count's
  // text, or none when the statement is not counted (or the call failed,
  // which fails the test).
  std::optional<std::string> count_rows(const std::string& session, const std::string& sql) {
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("requestId", Json(begin(session)));
    args.push("sql", Json(sql));
    args.push("filter", Json());
    auto a = start("count_rows", std::move(args)).get();
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << sql << ": " << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    if (!a.value.is_string()) {
      EXPECT_TRUE(a.value.is_null()) << sql << ": " << write_json(a.value);
      return std::nullopt;
    }
    return a.value.as_string();
  }
  // The first cell of a reading, or none when it failed or had no row.
  std::optional<std::string> first_cell(const std::string& session, const std::string& sql) {
    auto a = read(session, sql);
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << sql << ": " << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    auto r = from_json<Reading>(a.value);
    if (!r || r->chunks.empty()) return std::nullopt;
    const auto& rows = std::get<RowChunk>(r->chunks[0].value).rows;
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return std::nullopt;
    return *rows[0][0];
  }
  // execute_query to its end, answering the outcome, or none (with a failure) when refused.
  std::optional<QueryOutcome> run_to_end(const std::string& session, const std::string& sql) {
    PendingCall run = execute(session, sql);
    auto a = run.get();
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << sql << ": " << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    auto o = from_json<QueryOutcome>(a.value);
    if (!o) ADD_FAILURE() << o.error();
    return o ? std::optional<QueryOutcome>(*o) : std::nullopt;
  }
  void cancel(const std::string& request) { ok("cancel_query", R"({"requestId":")" + request + "\"}"); }

  // The rows of every chunk message, each chunk's seq and size.
  static std::vector<std::pair<std::uint32_t, std::size_t>> chunk_shapes(const std::vector<Json>& messages) {
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (const auto& m : messages) {
      auto chunk = from_json<ResultChunk>(m);
      if (!chunk) {
        ADD_FAILURE() << chunk.error() << ": " << write_json(m);
        continue;
      }
      const auto& rows = std::get<RowChunk>(chunk->value);
      out.emplace_back(rows.seq, rows.rows.size());
    }
    return out;
  }
  static std::string kind_of(const shell::CallAnswer& a) {
    const Json* k = a.value.find("kind");
    return a.kind == shell::CallAnswer::Kind::Error && k && k->is_string() ? k->as_string() : std::string("(none)");
  }
  // Of wait_stopped_statement's answer: whether the statement ran on past
  // its request's answer, and the tag of how it ended ("" when none was told).
  static bool ran_on(const shell::CallAnswer& a) {
    const Json* r = a.value.find("ranOn");
    return a.kind == shell::CallAnswer::Kind::Ok && r && r->is_bool() && r->as_bool();
  }
  static std::string end_of(const shell::CallAnswer& a) {
    const Json* e = a.value.find("end");
    const Json* tag = e && e->is_object() ? e->find("end") : nullptr;
    return tag && tag->is_string() ? tag->as_string() : std::string();
  }
  static std::string message_of(const shell::CallAnswer& a) {
    const Json* data = a.value.find("data");
    if (!data) return {};
    if (data->is_string()) return data->as_string();
    if (const Json* m = data->find("message"); m && m->is_string()) return m->as_string();
    return write_json(*data);
  }

  std::vector<std::string> open_ids;
};

// Row 0 sets id 1 from 'a' to 'x' and row 1 id 2 from 'b' to 'y', each
// requiring the old value still to be there.
inline const std::string kTwoUpdates =
    R"({"rows":[)"
    R"({"row":0,"action":"update","key":["1"],"cells":[{"column":1,"value":"x","old":"a","compare":true,"expression":false}]},)"
    R"({"row":1,"action":"update","key":["2"],"cells":[{"column":1,"value":"y","old":"b","compare":true,"expression":false}]}]})";

}  // namespace qv::commands::query_testing
