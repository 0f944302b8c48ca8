// dump_objects end to end: the statement-command fixture with the dump
// command registered and a progress channel a test can wait on.
#pragma once

#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>

#include "qv/commands/dump.h"
#include "progress_channel.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

using DumpProgressChannel = RecordingChannel<DumpProgress>;

using DumpCallRun = LongCallRun<DumpProgress>;

template <class Base>
class DumpFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    SessionServices services{&this->runtime, this->sessions, this->store, this->folder,
                             this->vault,    nullptr,        this->chosen};
    register_dump(this->d, services);
  }

  // A target path in the test folder, chosen as the save dialog would.
  std::filesystem::path chosen_dump_target(const std::string& name) {
    auto p = this->folder / name;
    this->chosen->remember(p.string());
    return p;
  }

  // `on_progress` sees each count the moment it is sent (the dump waits for it).
  DumpCallRun start_dump(const std::string& session, const std::string& request, const ObjectPath& path,
                         const std::filesystem::path& target,
                         std::function<void(const DumpProgress&)> on_progress = {}) {
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("requestId", Json(request));
    args.push("path", to_json(path));
    args.push("file", Json(target.string()));
    args.push("onProgress", parse_json(R"({"$channel":1})").value());
    auto ch = std::make_shared<DumpProgressChannel>();
    ch->on_each = std::move(on_progress);
    auto opener = shell::ChannelOpener([ch](std::uint64_t) -> std::shared_ptr<shell::Channel> { return ch; });
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    DumpCallRun run{promise->get_future().share(), ch, request};
    this->d.call(shell::CallContext{this->window, "dump_objects"}, std::move(args), opener,
                 [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    return run;
  }

  // The whole dump on its own begun request.
  DumpCallRun dump_to(const std::string& session, const ObjectPath& path, const std::filesystem::path& target) {
    auto run = start_dump(session, this->begin(session), path, target);
    EXPECT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
    return run;
  }

  static std::optional<DumpReport> dump_report_of(const shell::CallAnswer& a) {
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    auto r = from_json<DumpReport>(a.value);
    if (!r) ADD_FAILURE() << r.error();
    return r ? std::optional<DumpReport>(*r) : std::nullopt;
  }
};

}  // namespace qv::commands::query_testing
