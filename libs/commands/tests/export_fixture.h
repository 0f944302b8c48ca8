// export_result end to end: the statement-command fixture with the export
// command registered, a progress channel a test can wait on, and the files
// an export leaves (or must not leave) beside its target.
#pragma once

#include <condition_variable>
#include <fstream>
#include <sstream>

#include "qv/commands/export.h"
#include "progress_channel.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

using ProgressChannel = RecordingChannel<ExportProgress>;

using ExportCallRun = LongCallRun<ExportProgress>;

inline std::string export_options_json(const std::string& format, bool header = true, std::uint32_t batch = 1000,
                                       const std::string& delimiter = ",") {
  Json o = Json::object();
  o.push("format", Json(format));
  o.push("delimiter", Json(delimiter));
  o.push("lineEnding", Json("lf"));
  o.push("bom", Json(false));
  o.push("header", Json(header));
  o.push("escapeFormulas", Json(false));
  o.push("batchRows", Json(static_cast<unsigned>(batch)));
  return write_json(o);
}

template <class Base>
class ExportFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    SessionServices services{&this->runtime, this->sessions, this->store, this->folder,
                             this->vault,    nullptr,        this->chosen};
    register_export(this->d, services);
  }

  // A target path in the test folder, chosen as the save dialog would.
  std::filesystem::path chosen_target(const std::string& name) {
    auto p = this->folder / name;
    this->chosen->remember(p.string());
    return p;
  }

  ExportCallRun start_export(const std::string& session, const std::string& request, const std::string& sql,
                             std::optional<std::string> filter, const std::filesystem::path& target,
                             const std::string& options) {
    Json asked = Json::object();
    asked.push("sql", Json(sql));
    asked.push("filter", filter ? Json(*filter) : Json());
    asked.push("sort", Json());
    Json tgt = Json::object();
    tgt.push("path", Json(target.string()));
    tgt.push("options", parse_json(options).value());
    return start_export_with(session, request, std::move(asked), std::move(tgt));
  }

  // The call with its two composite arguments as given, in whichever form.
  ExportCallRun start_export_with(const std::string& session, const std::string& request, Json asked, Json target) {
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("requestId", Json(request));
    args.push("asked", std::move(asked));
    args.push("target", std::move(target));
    args.push("onProgress", parse_json(R"({"$channel":1})").value());
    auto ch = std::make_shared<ProgressChannel>();
    auto opener = shell::ChannelOpener([ch](std::uint64_t) -> std::shared_ptr<shell::Channel> { return ch; });
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    ExportCallRun run{promise->get_future().share(), ch, request};
    this->d.call(shell::CallContext{this->window, "export_result"}, std::move(args), opener,
                 [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    return run;
  }

  // The whole export on its own begun request.
  shell::CallAnswer export_to(const std::string& session, const std::string& sql, const std::filesystem::path& target,
                              const std::string& options, std::optional<std::string> filter = std::nullopt) {
    auto run = start_export(session, this->begin(session), sql, std::move(filter), target, options);
    EXPECT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready);
    return run.answer.get();
  }

  static std::optional<ExportReport> report_of(const shell::CallAnswer& a) {
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    auto r = from_json<ExportReport>(a.value);
    if (!r) ADD_FAILURE() << r.error();
    return r ? std::optional<ExportReport>(*r) : std::nullopt;
  }
};

}  // namespace qv::commands::query_testing
