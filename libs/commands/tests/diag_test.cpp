// The diagnostics commands through the dispatcher: the log and crash
// commands on a temporary folder, the telemetry notes on a real telemetry
// state, problem reports and the file manager through a fake xdg-open and
// xdg-mime first on PATH, and the update commands against an HTTPS update
// site made for the test, with packages signed by Debian's minisign.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "../../diag/tests/signing.h"
#include "qv/commands/diag.h"
#include "qv/commands/dispatcher.h"
#include "qv/diag/install.h"
#include "qv/diag/messages.h"
#include "qv/runtime/runtime.h"
#include "qv/store/log.h"
#include "qv/store/store.h"
#include "qv/store/ui_state.h"
#include "qv/testing/http_peer.h"

namespace qv::commands {
namespace {

namespace fs = std::filesystem;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

struct DiagCommands : ::testing::Test {
  qvtest::TempDir dir{"diagcmd"};
  rt::Runtime runtime{{2, 2}};
  Dispatcher d{runtime};
  store::StoreHandle store;
  std::shared_ptr<diag::TelemetryState> usage = std::make_shared<diag::TelemetryState>(true, true);
  std::shared_ptr<diag::UpdateSlots> updates;
  LogStatus status{std::string("quorvantel.2026-12-19.log"), std::nullopt};
  std::optional<fs::path> log_folder;
  int exits = 0;
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::path opened = dir.path / "opened.txt";
  std::vector<store::LogEvent> logs;
  std::mutex logs_m;
  store::LogSink previous;

  void SetUp() override {
    runtime.start();
    auto s = store::Store::open(dir.path / "data");
    ASSERT_TRUE(s.ok());
    store = *s;
    updates = std::make_shared<diag::UpdateSlots>(store);
    fs::create_directories(dir.path / "bin");
    tool("xdg-open", "printf '%s\\n' \"$@\" > '" + opened.string() + ".part' && mv '" + opened.string() + ".part' '" +
                         opened.string() + "'");
    tool("xdg-mime", "printf 'thunderbird.desktop'");
    ::setenv("PATH", ((dir.path / "bin").string() + ":" + saved_path).c_str(), 1);
    previous = store::set_log_sink([this](const store::LogEvent& e) {
      std::lock_guard l(logs_m);
      logs.push_back(e);
    });
  }
  void TearDown() override {
    store::set_log_sink(previous);
    ::setenv("PATH", saved_path.c_str(), 1);
    runtime.stop();
  }
  void tool(const std::string& name, const std::string& body) {
    qvtest::write_file(dir.path / "bin" / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(dir.path / "bin" / name, fs::perms::owner_all);
  }
  DiagServices services() {
    DiagServices s;
    s.runtime = &runtime;
    s.log_status = [this] { return status; };
    s.log_folder = [this] { return log_folder; };
    s.crash_folder = dir.path / "logs";
    s.usage = usage;
    s.updates = updates;
    s.report_address = "bugs@example.org";
    s.updater.current_version = "0.1.0";
    s.updater.platform = "linux-x86_64";
    s.start_exit = [this] { ++exits; };
    s.quiet_check_due = [this](std::uint64_t now) {
      note_update_check_time(*store, now);
      return true;
    };
    return s;
  }
  Answer call(const std::string& cmd, const std::string& args = "{}") {
    std::promise<Answer> p;
    auto f = p.get_future();
    d.call(shell::CallContext{"main", cmd}, *parse_json(args), {}, [&](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  std::string ok(const std::string& cmd, const std::string& args = "{}") {
    Answer a = call(cmd, args);
    EXPECT_EQ(a.kind, Answer::Kind::Ok) << cmd << ": " << write_json(a.value);
    return write_json(a.value);
  }
  std::string error(const std::string& cmd, const std::string& args = "{}") {
    Answer a = call(cmd, args);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << cmd << ": " << write_json(a.value);
    return write_json(a.value);
  }
  static std::string app_error(std::string_view kind, std::string_view message) {
    return write_json(shell::CallAnswer::app_error(kind, message));
  }
  // The fake xdg-open is not waited for by the program: wait for its file.
  std::string wait_opened() {
    for (int i = 0; i < 6000 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(opened) ? qvtest::read_file(opened) : "";
  }
  bool logged(std::string_view message) {
    std::lock_guard l(logs_m);
    for (auto& e : logs)
      if (e.message == message) return true;
    return false;
  }
};

TEST_F(DiagCommands, TheLogStatusAndItsFolder) {
  register_diag(d, services());
  EXPECT_EQ(ok("log_status"), R"({"file":"quorvantel.2026-12-19.log","degraded":null})");
  status.degraded = LogDegradation::WritesFailing;
  EXPECT_EQ(ok("log_status"), R"({"file":"quorvantel.2026-12-19.log","degraded":"writesFailing"})");
  EXPECT_EQ(error("reveal_log_folder"), app_error("Internal", "the log folder could not be opened: NotFound"));
  EXPECT_FALSE(fs::exists(opened));
  log_folder = dir.path / "logs";
  EXPECT_EQ(ok("reveal_log_folder"), "null");
  EXPECT_EQ(wait_opened(), (dir.path / "logs").string() + "\n");
  // An opener that finds nothing to show the folder with is said, with the folder's path.
  tool("xdg-open", "exit 3");
  EXPECT_EQ(error("reveal_log_folder"),
            app_error("Internal", "the log folder " + (dir.path / "logs").string() +
                                      " could not be opened: the desktop opener found no program to open it with (it "
                                      "ended with status 3)"));
}

TEST_F(DiagCommands, CrashesAreGroupedAndClearingKeepsTheMark) {
  register_diag(d, services());
  EXPECT_EQ(ok("crash_reports"), "[]");
  EXPECT_EQ(ok("clear_crash_reports"), "null");
  fs::create_directories(dir.path / "logs");
  auto line = [](const char* version, const char* build, const char* location, const char* at) {
    return std::string(R"({"version":")") + version + R"(","os":"linux","arch":"x86_64","location":)" + location +
           R"(,"class":"optionUnwrap","thread":"main","at":")" + at + R"(","build":")" + build + "\"}\n";
  };
  qvtest::write_file(
      dir.path / "logs/crashes.jsonl",
      line("0.1.0", "development", "\"a.cpp:1:2\"", "1") + "not json\n\n" +
          line("0.1.0", "development", "\"a.cpp:1:2\"", "2") + line("0.1.0", "release", "\"a.cpp:1:2\"", "3") +
          line("0.2.0", "development", "\"a.cpp:1:2\"", "4") + line("0.1.0", "development", "null", "5"));
  qvtest::write_file(dir.path / "logs/crashes.sent", "3");
  auto list = parse_json(ok("crash_reports"));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->as_array().size(), 4u);
  EXPECT_EQ(list->as_array()[0].find("count")->as_uint(), 2u);
  EXPECT_EQ(list->as_array()[0].find("report")->find("at")->as_string(), "1");
  EXPECT_TRUE(list->as_array()[3].find("report")->find("location")->is_null());
  EXPECT_EQ(ok("clear_crash_reports"), "null");
  EXPECT_EQ(ok("crash_reports"), "[]");
  EXPECT_EQ(qvtest::read_file(dir.path / "logs/crashes.sent"), "3");
}

TEST_F(DiagCommands, NotesAreLoggedAndQueuedOnlyWhenReadable) {
  Settings s;
  s.usage_counts = true;
  s.crash_reports = true;
  usage->apply_telemetry_settings(s);
  register_diag(d, services());
  EXPECT_EQ(ok("note_command", R"({"id":"editor.run"})"), "null");
  EXPECT_EQ(ok("note_command", R"({"id":"editor.run"})"), "null");
  EXPECT_EQ(ok("note_command", R"({"id":"secret-text 42"})"), "null");
  EXPECT_EQ(ok("note_fault", R"({"place":"grid.header"})"), "null");
  EXPECT_EQ(ok("note_fault", R"({"place":"Grid"})"), "null");
  EXPECT_EQ(call("note_command", R"({"id":5})").kind, Answer::Kind::Refusal);
  auto b = usage->take_pending();
  EXPECT_EQ(b.command_ids, std::vector<std::string>{"editor.run"});
  EXPECT_EQ(b.fault_places, std::vector<std::string>{"grid.header"});
  EXPECT_TRUE(logged(diag::msg::kCommandRun));
  EXPECT_TRUE(logged(diag::msg::kCommandUnreadable));
  EXPECT_TRUE(logged(diag::msg::kFaultUnreadable));
  std::lock_guard l(logs_m);
  for (auto& e : logs)
    for (auto& [k, v] : e.fields) {
      EXPECT_EQ(v.find("secret"), std::string::npos);
      EXPECT_NE(v, "Grid");
    }
}

TEST_F(DiagCommands, AProblemReportOpensAMailLinkWithinTheLimit) {
  register_diag(d, services());
  EXPECT_EQ(ok("open_problem_report", R"({"subject":"a\r\nb","body":"x"})"), "null");
  EXPECT_EQ(wait_opened(), "mailto:bugs@example.org?subject=a%20%20b&body=x\n");
  fs::remove(opened);
  const std::string base = "mailto:bugs@example.org?subject=s&body=";
  const std::string body(2001 - base.size(), 'y');
  EXPECT_EQ(error("open_problem_report", R"({"subject":"s","body":")" + body + "\"}"),
            app_error("Internal", "no mail program opened the report: InvalidInput"));
  tool("xdg-mime", "true");
  EXPECT_EQ(error("open_problem_report", R"({"subject":"s","body":"b"})"),
            app_error("Internal", "no mail program opened the report: NotFound"));
  EXPECT_FALSE(fs::exists(opened));
}

TEST_F(DiagCommands, ForeignDriversAnswerTheBareFileName) {
  auto sv = services();
  diag::LibrarySearch search;
  search.ld_so_conf = dir.path / "none.conf";
  sv.library_search = [&] { return search; };
  register_diag(d, std::move(sv));
  EXPECT_EQ(ok("foreign_drivers"), R"([{"library":"oracleInstantClient","found":null}])");
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");
  qvtest::write_file(dir.path / "b/libclntsh.so.21.1", "");
  qvtest::write_file(dir.path / "a/libclntsh.so2", "");
  search.ld_library_path = (dir.path / "a").string() + ":" + (dir.path / "b").string();
  EXPECT_EQ(ok("foreign_drivers"), R"([{"library":"oracleInstantClient","found":"libclntsh.so.21.1"}])");
}

TEST_F(DiagCommands, WithoutAnAddressTheChecksAskNobody) {
  register_diag(d, services());
  EXPECT_EQ(error("check_for_updates"), app_error("Refused", "this build carries no address to check for updates at"));
  EXPECT_EQ(ok("quiet_update_check"), "null");
  EXPECT_EQ(error("install_update"), app_error("Refused", "there is no newer release to install: check for one first"));
  auto checked = store::read_ui_state(*store, "update_checked_at");
  ASSERT_TRUE(checked.ok());
  EXPECT_FALSE(checked->has_value());
}

// A package as a plain tar archive: the launcher and `empty_files` empty
// files beside it, each entry a ustar header (and the launcher's bytes).
std::string release_package(std::size_t empty_files) {
  std::string tar;
  auto entry = [&](const std::string& name, const char* mode, std::string_view data) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", name.c_str());
    std::snprintf(h + 100, 8, "%s", mode);
    std::snprintf(h + 108, 8, "0000000");
    std::snprintf(h + 116, 8, "0000000");
    std::snprintf(h + 124, 12, "%011zo", data.size());
    std::snprintf(h + 136, 12, "%011o", 0u);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
    tar.append(data);
    tar.append((512 - data.size() % 512) % 512, '\0');
  };
  entry("bin/quorvantel", "0000755", "new");
  for (std::size_t i = 0; i < empty_files; ++i) entry("share/e" + std::to_string(i), "0000644", "");
  tar.append(1024, '\0');
  return tar;
}

// The update site over HTTPS, on a CA trusted through the services' CA file.
struct UpdateCommands : DiagCommands {
  std::optional<qv::testing::TestCerts> certs = qv::testing::make_test_certs(dir.path.string());
  qvtest::SigningKey key = qvtest::make_signing_key(dir.path, "k");
  std::string package = release_package(0);
  std::string signature;
  int manifest_status = 200;
  std::unique_ptr<HttpPeer> peer;

  void SetUp() override {
    DiagCommands::SetUp();
    ASSERT_TRUE(certs);
    qvtest::write_file(dir.path / "pkg", package);
    signature = qvtest::sign_file(key, dir.path / "pkg", "timestamp:1\tversion:0.2.0");
    peer = std::make_unique<HttpPeer>(
        [this](const PeerRequest& r) {
          PeerAnswer a;
          if (r.path == "/latest.json") {
            a.status = manifest_status;
            a.pieces = {R"({"version":"0.2.0","notes":"## Faster\n**grids**","platforms":{"linux-x86_64":{"url":")" +
                        base() + R"(/p.tar.gz","signature":")" + signature + R"("}}})"};
          } else {
            a.pieces = {package};
          }
          return a;
        },
        certs);
  }
  std::string base() const { return "https://localhost:" + std::to_string(peer->port()); }
  DiagServices with_site() {
    auto s = services();
    s.updater.address = base() + "/latest.json";
    s.updater.public_key = key.public_b64;
    s.ca_file = certs->ca;
    return s;
  }
  std::size_t downloads() {
    std::size_t n = 0;
    for (auto& r : peer->requests()) n += r.path == "/p.tar.gz";
    return n;
  }
};

TEST_F(UpdateCommands, ANewerReleaseIsOfferedRecordedAndInstalledAtExit) {
  register_diag(d, with_site());
  EXPECT_EQ(ok("check_for_updates"), R"({"version":"0.2.0","notes":"## Faster\n**grids**"})");
  auto checked = store::read_ui_state(*store, "update_checked_at");
  ASSERT_TRUE(checked.ok() && checked->has_value());
  EXPECT_EQ(ok("install_update"), "null");
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(updates->install_at_exit.load());
  ASSERT_TRUE(updates->downloaded_update.has_value());
  EXPECT_EQ(updates->downloaded_update->bytes, package);
  // The same release again only starts the exit again.
  EXPECT_EQ(ok("install_update"), "null");
  EXPECT_EQ(exits, 2);
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(ok("quiet_update_check"), R"({"version":"0.2.0","notes":"## Faster\n**grids**"})");
}

TEST_F(UpdateCommands, NoContentEmptiesTheSlot) {
  register_diag(d, with_site());
  EXPECT_EQ(ok("check_for_updates"), R"({"version":"0.2.0","notes":"## Faster\n**grids**"})");
  manifest_status = 204;
  EXPECT_EQ(ok("check_for_updates"), "null");
  EXPECT_EQ(error("install_update"), app_error("Refused", "there is no newer release to install: check for one first"));
}

TEST_F(UpdateCommands, APackageThatDoesNotVerifyStartsNoExit) {
  auto other = qvtest::make_signing_key(dir.path, "other");
  const std::string good = signature;
  struct Case {
    std::string signature;
    std::string served;
    std::string message;
  } cases[] = {
      {qvtest::sign_file(other, dir.path / "pkg", "version:0.2.0"), package,
       "The signature was created with a different key than the one provided"},
      {good, "The package", "The signature verification failed"},
  };
  register_diag(d, with_site());
  for (const auto& c : cases) {
    signature = c.signature;
    package = c.served;
    ASSERT_EQ(ok("check_for_updates"), R"({"version":"0.2.0","notes":"## Faster\n**grids**"})");
    Answer a = call("install_update");
    ASSERT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(write_json(a.value), write_json(to_json(AppError::connection(c.message, true))));
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(updates->install_at_exit.load());
    EXPECT_FALSE(updates->downloaded_update.has_value());
  }
}

// A package the exit would refuse (here one entry more than a release may
// hold) is answered as a failure with its reason, logged with it, and
// neither kept nor followed by an exit.
TEST_F(UpdateCommands, ARefusedPackageIsAFailureWithItsReason) {
  package = release_package(diag::kMaxPackageEntries);
  qvtest::write_file(dir.path / "pkg", package);
  signature = qvtest::sign_file(key, dir.path / "pkg", "timestamp:1\tversion:0.2.0");
  register_diag(d, with_site());
  ASSERT_EQ(ok("check_for_updates"), R"({"version":"0.2.0","notes":"## Faster\n**grids**"})");
  Answer a = call("install_update");
  ASSERT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(write_json(a.value),
            write_json(to_json(AppError::connection(std::string(diag::msg::kPackageUnpacksTooLarge), true))));
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(updates->install_at_exit.load());
  EXPECT_FALSE(updates->downloaded_update.has_value());
  std::lock_guard l(logs_m);
  bool told = false;
  for (const auto& e : logs)
    if (e.message == diag::msg::kNotInstalled)
      for (const auto& [k, v] : e.fields) told = told || (k == "reason" && v == diag::msg::kPackageUnpacksTooLarge);
  EXPECT_TRUE(told) << "the log gives the reason";
}

TEST_F(UpdateCommands, AQuietCheckThatFailsIsLoggedAndAnswersNull) {
  manifest_status = 500;
  register_diag(d, with_site());
  EXPECT_EQ(ok("quiet_update_check"), "null");
  EXPECT_TRUE(logged(diag::msg::kQuietCheckFailed));
  Answer a = call("check_for_updates");
  ASSERT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(write_json(a.value),
            write_json(to_json(AppError::connection("Could not fetch a valid release JSON from the remote", true))));
}

}  // namespace
}  // namespace qv::commands
