// copy_relation end to end: the statement-command fixture (`Base`) with the
// copy registered, a SQLite file opened as a session, the addresses of
// tables in the PostgreSQL and SQLite trees, and a copy on its own begun
// request with a recording progress channel.
#pragma once

#include <future>

#include "pg_fixture.h"
#include "progress_channel.h"
#include "qv/commands/copy.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

using CopyTicks = RecordingChannel<CopyProgress>;

template <class Base>
class CopyCommandsFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    register_copy(this->d, this->sessions);
  }

  std::string open_sqlite(const std::string& name) {
    std::string path = (this->folder / name).string();
    this->chosen->remember(path);
    this->ok("create_database", R"({"path":")" + path + "\"}");
    std::string id = this->save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return this->open_session(id);
  }

  static Json pg_table(const std::string& table) {
    Json p = Json::array();
    for (const auto& s : {pgtest::fact("PGT_DATABASE"), std::string("public"), std::string("tables"), table})
      p.push_back(Json(s));
    return p;
  }
  static Json sqlite_table(const std::string& table) {
    Json p = Json::array();
    p.push_back(Json("main"));
    p.push_back(Json(table));
    return p;
  }

  struct CopyRun {
    shell::CallAnswer answer;
    std::shared_ptr<CopyTicks> ticks;
  };
  // `on_tick` sees each count the moment it is sent (the copy waits for it).
  CopyRun copy_with(const std::string& request, Json ask, std::function<void(std::uint64_t)> on_tick = {}) {
    Json args = Json::object();
    args.push("requestId", Json(request));
    args.push("ask", std::move(ask));
    args.push("onProgress", parse_json(R"({"$channel":1})").value());
    auto ticks = std::make_shared<CopyTicks>();
    if (on_tick) ticks->on_each = [on_tick](const CopyProgress& p) { on_tick(p.rows); };
    auto opener = shell::ChannelOpener([ticks](std::uint64_t) -> std::shared_ptr<shell::Channel> { return ticks; });
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    auto future = promise->get_future();
    this->d.call(shell::CallContext{this->window, "copy_relation"}, std::move(args), opener,
                 [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
    return CopyRun{future.get(), ticks};
  }
  static Json ask_of(const std::string& source, const std::string& target, Json from, Json into) {
    Json ask = Json::object();
    ask.push("source", Json(source));
    ask.push("target", Json(target));
    ask.push("from", std::move(from));
    ask.push("into", std::move(into));
    return ask;
  }
  // The copy on its own request, begun on the source session.
  CopyRun copy(const std::string& source, const std::string& target, Json from, Json into) {
    return copy_with(this->begin(source), ask_of(source, target, std::move(from), std::move(into)));
  }
  std::string rows_of(const std::string& session, const std::string& sql) {
    return this->first_cell(session, sql).value_or("(none)");
  }
};

}  // namespace qv::commands::query_testing
