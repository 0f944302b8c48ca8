// The program started headless against one database, and the calls a window
// makes on it through qv-call: unlock the vault, save a connection, open a
// session, run a statement with its rows on the channel. Each kind's test
// starts its server or peer, then the program, and words its own checks.
#pragma once

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_support.h"
#include "qv/shell/paths.h"
#include "qv/shell/ws_client.h"

namespace qv::lifecycle::testing {

// The "data" of an answer; the test fails when the call did not answer with one.
inline Json answer_data(int status, const std::string& line) { return call_data({status, line}); }

// The "error" of a failed answer (null when the line is no error).
inline Json answer_error(const std::string& line) {
  auto parsed = parse_json(line);
  const Json* e = parsed.ok() ? parsed->find("error") : nullptr;
  return e ? *e : Json();
}

// The "data" of every channel message among qv-call's lines: a statement's chunks.
inline std::vector<Json> chunks_of(const std::vector<std::string>& lines) {
  std::vector<Json> out;
  for (const auto& l : lines) {
    auto parsed = parse_json(l);
    if (!parsed.ok()) continue;
    if (const Json* msg = parsed->find("message"))
      if (const Json* d = msg->find("data")) out.push_back(*d);
  }
  return out;
}

// A connection draft as the window's form sends it: the fields given over
// the ones every kind's form fills the same way.
inline Json connection_draft(std::initializer_list<std::pair<const char*, Json>> fields) {
  Json draft = parse_json(R"({"id":null,"name":"","kind":"","host":"127.0.0.1","port":null,"database":"",)"
                          R"("username":"","production":false,"access":"readWrite","colour":"",)"
                          R"("shareOneConnection":false,"projectId":"default","noHistory":false,"tunnel":null,)"
                          R"("hostKey":null,"tls":{"mode":"off"}})")
                   .value();
  for (const auto& [key, value] : fields) draft.set(key, value);
  return draft;
}

// A window's own socket on the running program, spoken to as the page's
// worker speaks: calls answered under their ids, a statement's chunks
// acknowledged as they arrive.
class WindowSocket {
 public:
  // What one statement brought: the size of each chunk's message, the rows
  // its chunks held, the statement's answer, and whether a call made on the
  // same socket once the first chunk came was answered.
  struct Streamed {
    std::vector<std::size_t> message_bytes;
    std::size_t rows = 0;
    Json answer;
    bool other_call_answered = false;
    std::string failure;  // why the socket stopped, if it did
  };

  static std::unique_ptr<WindowSocket> open(const Home& home) {
    auto address = shell::read_bridge_address((home.dir.path / "state" / "quorvantel").string());
    if (!address.ok()) return nullptr;
    auto ws = shell::WsClient::connect(address->port, "/ipc?window=main",
                                       {{"Origin", "http://127.0.0.1:" + std::to_string(address->port)},
                                        {"Authorization", "Bearer " + address->credential}});
    if (!ws.ok()) return nullptr;
    return std::unique_ptr<WindowSocket>(new WindowSocket(std::move(ws).value()));
  }

  // Calls and answers the call's "ok" value, or a text saying what came
  // instead.
  Json call(const std::string& command, const std::string& args) {
    const std::int64_t id = send_call(command, args);
    for (;;) {
      auto m = next();
      if (!m) return Json("the socket stopped: " + failure_);
      if (const Json* got = m->find("id"); got && got->as_int() == id) return ok_of(*m);
    }
  }

  // Runs `sql` on `session` through begin_query and execute_query, acking
  // each chunk, with an app_info call made once the first chunk is in;
  // each row is handed to `row` as it arrives.
  Streamed execute(const std::string& session, const std::string& sql,
                   const std::function<void(const Json& row)>& row) {
    Streamed out;
    auto sent = send_statement(session, sql);
    if (!sent.failure.empty()) {
      out.failure = sent.failure;
      return out;
    }
    const Json request(sent.request);
    const std::int64_t run = sent.call;
    const std::string& head = sent.head;
    std::optional<std::int64_t> meanwhile;
    bool ended = false;
    while (!ended || out.answer.is_null()) {
      std::string text;
      auto m = next(&text);
      if (!m) {
        out.failure = failure_;
        return out;
      }
      if (text.starts_with(head)) {
        const Json* message = m->find("message");
        if (!message) {
          ended = true;
          continue;
        }
        out.message_bytes.push_back(text.size());
        const Json& data = *message->find("data");
        for (const auto& each : data.find("rows")->as_array()) {
          row(each);
          ++out.rows;
        }
        if (!meanwhile) meanwhile = send_call("app_info", "{}");
        send_call("ack_chunk", R"({"requestId":)" + json_text(request.as_string()) + R"(,"seq":)" +
                                   std::to_string(data.find("seq")->as_uint()) + "}");
        continue;
      }
      const Json* got = m->find("id");
      if (!got) continue;
      if (meanwhile && got->as_int() == *meanwhile) out.other_call_answered = ok_of(*m).is_object();
      if (got->as_int() == run) out.answer = ok_of(*m);
    }
    return out;
  }

  // Runs `sql` on `session` and acknowledges none of its chunks (a window
  // that stopped taking them); once `chunks` of them are in, cancels the
  // request, then waits for its answer: the answer's error kind ("" for a
  // success), and the answer of `after`, run on the same session next.
  struct Stopped {
    Json answer;
    std::string kind;
    Streamed next;
    std::vector<Json> next_rows;
    std::string failure;
  };
  Stopped cancel_unacknowledged(const std::string& session, const std::string& sql, std::size_t chunks,
                                const std::string& after) {
    Stopped out;
    auto sent = send_statement(session, sql);
    if (!sent.failure.empty()) {
      out.failure = sent.failure;
      return out;
    }
    const Json request(sent.request);
    const std::int64_t run = sent.call;
    const std::string& head = sent.head;
    std::size_t seen = 0;
    std::optional<std::int64_t> cancelled;
    for (;;) {
      std::string text;
      auto m = next(&text);
      if (!m) {
        out.failure = failure_;
        return out;
      }
      if (text.starts_with(head)) {
        if (m->find("message") && ++seen == chunks)
          cancelled = send_call("cancel_query", R"({"requestId":)" + json_text(request.as_string()) + "}");
        continue;
      }
      const Json* got = m->find("id");
      if (!got || got->as_int() != run) continue;
      out.answer = *m;
      if (const Json* e = m->find("err")) {
        const Json* k = e->find("kind");
        out.kind = k && k->is_string() ? k->as_string() : write_json(*e);
      }
      break;
    }
    if (!cancelled) out.failure = "the statement ended before " + std::to_string(chunks) + " chunks came";
    out.next = execute(session, after, [&](const Json& row) { out.next_rows.push_back(row); });
    return out;
  }

  // A statement begun and sent on its own channel: its request, the call's
  // id, and the head of its channel's messages.
  struct Sent {
    std::string request;
    std::int64_t call = 0;
    std::string head;
    std::string failure;
  };
  Sent send_statement(const std::string& session, const std::string& sql) {
    Sent out;
    Json request = call("begin_query", R"({"sessionId":)" + json_text(session) + "}");
    if (!request.is_string()) {
      out.failure = write_json(request);
      return out;
    }
    out.request = request.as_string();
    const std::uint64_t channel = ++channels_;
    out.call = send_call("execute_query", R"({"sessionId":)" + json_text(session) + R"(,"requestId":)" +
                                              json_text(out.request) + R"(,"sql":)" + json_text(sql) +
                                              R"(,"wanted":{"offset":0,"filter":null,"sort":null},"onChunk":)"
                                              R"({"$channel":)" +
                                              std::to_string(channel) + "}}");
    out.head = R"({"channel":)" + std::to_string(channel) + ",";
    return out;
  }

 private:
  explicit WindowSocket(std::unique_ptr<shell::WsClient> ws) : ws_(std::move(ws)) {}

  std::int64_t send_call(const std::string& command, const std::string& args) {
    const std::int64_t id = ++id_;
    const std::string text =
        R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + json_text(command) + R"(,"args":)" + args + "}";
    if (!ws_->send_text(text).ok()) failure_ = "a call could not be sent";
    return id;
  }
  // The next message read as JSON (its text in `text`), or none once the
  // socket stopped or went quiet for the hang guard.
  std::optional<Json> next(std::string* text = nullptr) {
    if (!ws_->wait_readable(static_cast<int>(kHangGuard.count()))) {
      failure_ = "no message came";
      return std::nullopt;
    }
    auto got = ws_->receive();
    if (!got.ok()) {
      failure_ = got.error();
      return std::nullopt;
    }
    auto m = parse_json(*got);
    if (!m.ok()) {
      failure_ = "a message that is no JSON";
      return std::nullopt;
    }
    if (text) *text = std::move(*got);
    return std::move(m).value();
  }
  static Json ok_of(const Json& m) {
    if (const Json* value = m.find("ok")) return *value;
    return Json("refused: " + write_json(m));
  }

  std::unique_ptr<shell::WsClient> ws_;
  std::int64_t id_ = 0;
  std::uint64_t channels_ = 0;
  std::string failure_;
};

// Rows wider once written than a window's socket holds (`rows` rows of
// `columns` cells, each `cell`) reach the window whole, in chunks far below
// what its socket holds, unlimited, and a call made on the same socket
// meanwhile is answered.
inline void expect_wide_rows_whole(WindowSocket& window, const std::string& session, const std::string& sql,
                                   std::size_t rows, std::size_t columns, const std::string& cell) {
  std::size_t whole = 0;
  auto got = window.execute(session, sql, [&](const Json& row) {
    const auto& cells = row.as_array();
    if (cells.size() == columns &&
        std::all_of(cells.begin(), cells.end(), [&](const Json& v) { return v.is_string() && v.as_string() == cell; }))
      ++whole;
  });
  ASSERT_TRUE(got.failure.empty()) << got.failure;
  EXPECT_GT(got.message_bytes.size(), 2u);
  for (std::size_t bytes : got.message_bytes) EXPECT_LT(bytes, std::size_t{16} << 20);
  EXPECT_EQ(got.rows, rows);
  EXPECT_EQ(whole, rows);
  ASSERT_TRUE(got.answer.find("rows") && got.answer.find("limit")) << write_json(got.answer);
  EXPECT_EQ(got.answer.find("rows")->as_uint(), rows);
  EXPECT_TRUE(got.answer.find("limit")->is_null());
  EXPECT_TRUE(got.other_call_answered);
}

// A window that takes no chunk of a long result (`sql`, more rows than a
// few chunks hold) and cancels it: the cancel is heard while the result
// waits for the window, whether the read is still under way (it answers as
// cancelled) or already stopped at its row limit (it answers with the rows
// it read), never as a window that stopped acknowledging; the session's next
// statement answers. The limit of 100 falls inside the first chunk, so the
// read has stopped at it before the window sees that chunk: a limit at the
// chunk's end would be found only by the next pull, which the cancel races.
inline void expect_cancel_heard_unacknowledged(const Home& home, WindowSocket& window, const std::string& session,
                                               const std::string& sql) {
  struct Case {
    std::uint32_t row_limit;
    std::size_t chunks_first;
    std::string kind;
  };
  for (const Case& c : {Case{5000, 4, "Cancelled"}, Case{100, 1, ""}}) {
    SCOPED_TRACE(c.row_limit);
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json")
        << R"({"fetchRowLimit":)" << c.row_limit << "}";
    auto stopped = window.cancel_unacknowledged(session, sql, c.chunks_first, "select 42");
    ASSERT_TRUE(stopped.failure.empty()) << stopped.failure;
    EXPECT_EQ(stopped.kind, c.kind) << write_json(stopped.answer);
    const Json* outcome = stopped.answer.find("ok");
    if (c.kind.empty() && outcome) EXPECT_EQ(write_json(*outcome->find("limit")), R"("rows")");
    ASSERT_TRUE(stopped.next.failure.empty()) << stopped.next.failure;
    ASSERT_EQ(stopped.next_rows.size(), 1u) << write_json(stopped.next.answer);
    EXPECT_EQ(write_json(stopped.next_rows[0]), R"(["42"])");
  }
}

class ProgramTest : public ::testing::Test {
 protected:
  // Writes the settings file (none when `settings` is empty) and starts the
  // program; call under ASSERT_NO_FATAL_FAILURE.
  void start_program(const std::string& settings = R"({"fetchRowLimit":10000})") {
    fs::create_directories(home.dir.path / "config" / "quorvantel");
    if (!settings.empty()) std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << settings;
    program.emplace(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
  }
  // Lifts the reads' row and byte limits, for a test that reads a whole
  // result: the settings are read for every statement.
  void lift_read_limits() {
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json")
        << R"({"fetchRowLimit":4000000000,"fetchByteLimit":4294967295})";
  }
  // A file vault with a master password: without a session bus there is no
  // platform store, and saved passwords need one.
  void unlock_secrets() {
    call_data(home.call("unlock_secrets",
                        R"({"master":"a master password for the test","again":"a master password for the test"})"));
  }
  void TearDown() override {
    if (!program) return;
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }

  // Saves a connection with its password (null for none); its id, or "".
  std::string save_connection(Json draft, Json password) {
    Json args = Json::object();
    args.push("draft", std::move(draft));
    Json secrets = Json::object();
    secrets.push("password", std::move(password));
    secrets.push("keyPassphrase", Json());
    secrets.push("tunnelPassword", Json());
    args.push("secrets", std::move(secrets));
    return text_at(call_data(home.call("save_connection", write_json(args))), "id");
  }
  // open_session's answer for a saved connection; `given` as the password prompt sends it.
  std::pair<int, std::string> open_saved(const std::string& id, const std::string& given = "null") {
    return home.call("open_session", R"({"connectionId":")" + id + R"(","given":)" + given + "}");
  }
  // The id of a session opened on a saved connection, or "".
  std::string open_session_on(const std::string& id) {
    if (id.empty()) return {};
    return text_at(call_data(open_saved(id)), "id");
  }

  std::string begin(const std::string& session) {
    Json request = call_data(home.call("begin_query", R"({"sessionId":")" + session + "\"}"));
    return request.is_string() ? request.as_string() : std::string();
  }
  std::string execute_args(const std::string& session, const std::string& request, const std::string& sql) {
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("requestId", request);
    args.push("sql", sql);
    args.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
    args.push("onChunk", "channel");
    return write_json(args);
  }
  // Runs one statement; every line qv-call printed, the chunks then the answer.
  std::pair<int, std::vector<std::string>> execute(const std::string& session, const std::string& sql) {
    return home.call_lines("execute_query", execute_args(session, begin(session), sql));
  }
  // Cancels the request that a running qv-call works for, waits for that
  // call's end, and answers the kind of error its answer carried ("" when
  // it answered none).
  std::string cancel_and_finish(Proc& run, const std::string& request) {
    auto [cs, cl] = home.call("cancel_query", R"({"requestId":")" + request + "\"}");
    answer_data(cs, cl);
    auto [status, lines] = Proc::rest(run);
    if (status == 0 || lines.empty()) return {};
    const Json e = answer_error(lines.back());
    const Json* kind = e.find("kind");
    return kind && kind->is_string() ? kind->as_string() : std::string();
  }
  std::pair<int, std::string> call_in(const std::string& command, const std::string& session, const std::string& rest) {
    return home.call(command, R"({"sessionId":")" + session + "\"," + rest + "}");
  }

  Home home;
  std::optional<Proc> program;
};

}  // namespace qv::lifecycle::testing
