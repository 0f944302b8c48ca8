// The program started headless for a database kept in a file (SQLite,
// DuckDB), with its dialogs scripted, and the calls a window makes on it
// through qv-call: a command's data or its refusal, a statement run with its
// chunks on the channel. Each kind's test adds how its file and its
// connection are made.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "program_support.h"
#include "qv/core/query.h"

namespace qv::lifecycle::testing {

class FileProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    home.extra["QUORVANTEL_SCRIPTED_DIALOGS"] = "1";
    // One read brings back more than the default page of 500 rows.
    fs::create_directories(home.dir.path / "config" / "quorvantel");
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"fetchRowLimit":5000})";
    program = std::make_unique<Proc>(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
  }
  void TearDown() override {
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }

  // The answer's data of a command that must succeed.
  Json ok(const std::string& command, const std::string& json) {
    auto [status, lines] = home.call_lines(command, json);
    EXPECT_EQ(status, 0) << command << " " << json << ": " << (lines.empty() ? "" : lines.back());
    if (lines.empty()) return Json();
    auto answer = parse_json(lines.back());
    if (!answer || !answer->find("data")) return Json();
    return *answer->find("data");
  }
  // The error of a command that must fail, as qv-call printed it.
  std::string refused(const std::string& command, const std::string& json) {
    auto [status, lines] = home.call_lines(command, json);
    EXPECT_EQ(status, 1) << command << " " << json;
    return lines.empty() ? std::string() : lines.back();
  }

  // Saves a connection from the draft's JSON text as the connections window
  // does; its id, or "" (and a failure).
  std::string save_draft(const std::string& draft) {
    Json saved =
        ok("save_connection",
           R"({"draft":)" + draft + R"(,"secrets":{"password":null,"keyPassphrase":null,"tunnelPassword":null}})");
    const Json* id = saved.find("id");
    if (!id || !id->is_string()) {
      ADD_FAILURE() << write_json(saved);
      return {};
    }
    return id->as_string();
  }
  // The id of a session opened on a saved connection, or "".
  std::string open_session(const std::string& connection) {
    Json info = ok("open_session", R"({"connectionId":)" + json_text(connection) + R"(,"given":null})");
    const Json* sid = info.find("id");
    return sid && sid->is_string() ? sid->as_string() : std::string();
  }

  std::string begin(const std::string& session) {
    Json r = ok("begin_query", R"({"sessionId":)" + json_text(session) + "}");
    return r.is_string() ? r.as_string() : std::string();
  }
  static std::string statement(const std::string& session, const std::string& request, const std::string& sql) {
    return R"({"sessionId":)" + json_text(session) + R"(,"requestId":)" + json_text(request) + R"(,"sql":)" +
           json_text(sql) + R"(,"wanted":{"offset":0,"filter":null,"sort":null},"onChunk":"channel"})";
  }

  // What execute_query printed: its chunks and its answer line.
  struct Ran {
    int status = -1;
    std::vector<RowChunk> chunks;
    std::string answer;
  };
  static Ran collect(int status, const std::vector<std::string>& lines) {
    Ran r;
    r.status = status;
    for (const auto& l : lines) {
      auto m = parse_json(l);
      const Json* message = m && m->is_object() ? m->find("message") : nullptr;
      if (!m || !m->is_object() || !m->find("channel")) {
        r.answer = l;
      } else if (message) {
        auto chunk = from_json<ResultChunk>(*message);
        if (chunk) r.chunks.push_back(std::get<RowChunk>(chunk->value));
        else ADD_FAILURE() << chunk.error() << ": " << l;
      }
    }
    return r;
  }
  Ran execute(const std::string& session, const std::string& sql) {
    auto [status, lines] = home.call_lines("execute_query", statement(session, begin(session), sql));
    return collect(status, lines);
  }
  void must(const std::string& session, const std::string& sql) {
    Ran r = execute(session, sql);
    EXPECT_EQ(r.status, 0) << sql << ": " << r.answer;
  }

  Home home;
  std::unique_ptr<Proc> program;
};

}  // namespace qv::lifecycle::testing
