// Setup of the service objects, the build-time values and the quiet update
// check's gate.
#include "qv/commands/dispatcher.h"
#include "qv/lifecycle/run.h"
#include "qv/shell/router.h"
#include "qv/lifecycle/setup.h"
#include "qv/store/history.h"
#include "qv/store/projects.h"
#include "qv/store/settings_file.h"
#include "qv/store/ui_state.h"
#include "support.h"

#include <map>
#include <tuple>

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;

namespace {

SetupInputs inputs(const TempDir& dir) {
  SetupInputs in;
  in.runtime = &shared_runtime();
  in.data_folder = dir.path / "data";
  in.config_folder = dir.path / "config";
  in.log_folder = dir.path / "logs";
  in.drivers = std::make_shared<driver::DriverRegistry>();
  // No platform store here: the probe is never made.
  in.secrets_options.platform_store = [] {
    return secrets::SecretsResult<std::shared_ptr<secrets::SecretStore>>(
        err(secrets::SecretsError::secrets("no platform store in tests")));
  };
  return in;
}

void write_settings(const fs::path& config, const Settings& s) {
  ASSERT_TRUE(store::write_settings_file(config, s).ok());
}

}  // namespace

TEST(Setup, MakesEveryServiceAndPutsTheSettingsInForce) {
  TempDir dir;
  Settings s = make_default_settings();
  s.idle_disconnect_minutes = 7;
  s.connect_timeout_secs = 5000;
  s.secret_store = SecretStorePreference::EncryptedFile;
  s.secrets_relock_minutes = 15;
  write_settings(dir.path / "config", s);
  auto made = setup_app(inputs(dir));
  ASSERT_TRUE(made.ok()) << made.error().message;
  Services& sv = *made;
  EXPECT_TRUE(fs::exists(dir.path / "data" / "quorvantel.db"));
  ASSERT_TRUE(sv.store && sv.sessions && sv.secrets && sv.brokers && sv.telemetry && sv.updates);
  // No broker is open yet, and every broker kind has its back end installed.
  EXPECT_TRUE(sv.brokers->open_ids()->empty());
  for (auto kind : {BrokerKind::Kafka, BrokerKind::Rabbit, BrokerKind::Nats})
    EXPECT_TRUE(sv.brokers->drivers().has_back_end(kind)) << static_cast<int>(kind);
  EXPECT_EQ(sv.sessions->idle_disconnect_minutes(), 7u);
  EXPECT_EQ(sv.sessions->connect_timeout_secs(), 300u);
  // Jump hosts open through the SSH opener, not the refusal of a registry
  // without one.
  ASSERT_NE(sv.sessions->tunnels(), nullptr);
  auto vault = sv.secrets->describe_vault();
  EXPECT_EQ(vault.kind, secrets::SecretStoreKind::Locked);
  EXPECT_EQ(vault.reason, std::string(secrets::kReasonFileChosen));
  EXPECT_EQ(sv.secrets->relock_interval(), std::chrono::minutes(15));
  EXPECT_EQ(sv.exit_guard.held->total(), 0u);
  EXPECT_FALSE(sv.exit_guard.gate.is_cancelled());
  EXPECT_EQ(sv.app_info.version, "0.1.0");
  EXPECT_EQ(sv.app_info.os, "linux");
  EXPECT_FALSE(sv.app_info.reports);
  EXPECT_FALSE(sv.app_info.counts);
  EXPECT_FALSE(sv.app_info.updates);

  // The same place puts later settings in force (save and import use it).
  s.idle_disconnect_minutes = 0;
  s.connect_timeout_secs = 0;
  commands::apply_settings(sv.settings_holders(), s);
  EXPECT_EQ(sv.sessions->idle_disconnect_minutes(), 0u);
  EXPECT_EQ(sv.sessions->connect_timeout_secs(), 1u);
}

// Every command of the table is answered: by the handler the wiring
// registers for it, or by the shell's own router (windows and dialogs).
TEST(Setup, EveryCommandOfTheTableHasAHandler) {
  struct NoWindows final : shell::EventSink {
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
  } events;
  TempDir dir;
  shell::ChosenFiles chosen;
  SetupInputs in = inputs(dir);
  in.chosen = &chosen;
  auto made = setup_app(std::move(in));
  ASSERT_TRUE(made.ok()) << made.error().message;
  commands::Dispatcher d(shared_runtime());
  register_commands(d, shared_runtime(), *made, events);
  for (const auto& c : commands::command_table())
    EXPECT_TRUE(d.registered(c.name) || shell::ShellRouter::owns(c.name)) << c.name << " has no handler";
}

// A run that ended with a transaction open (quit, killed or crashed) left its
// statements pending; their server rolled them back when the connection
// went, and the next start's history says so. Rows that ended stay as they
// were, and so do the rows of a commit whose answer was lost with nothing to
// say whether it landed: "rolled back" would have the person run them twice.
TEST(Setup, StatementsLeftInAnOpenTransactionReadRolledBackAtTheNextStart) {
  TempDir dir;
  {
    auto first = setup_app(inputs(dir));
    ASSERT_TRUE(first.ok()) << first.error().message;
    for (auto [text, outcome, connection, tx] :
         {std::tuple{"update t set a = 1", HistoryOutcome::Pending, "c1", "tx-1"},
          std::tuple{"update t set a = 2", HistoryOutcome::Pending, "c1", "tx-1"},
          std::tuple{"select 3", HistoryOutcome::Executed, "c1", "tx-1"},
          std::tuple{"update t set a = 4", HistoryOutcome::Failed, "c1", "tx-1"},
          std::tuple{"update t set a = 5", HistoryOutcome::Pending, "c2", "tx-2"}}) {
      HistoryEntry e;
      e.project_id.value = "default";
      e.connection_id.value = connection;
      e.statement = text;
      e.outcome = outcome;
      e.tx_id = tx;
      ASSERT_TRUE(store::record_history_entry(*first->store, e).ok());
    }
    auto kept = store::keep_unknown_commits_open(*first->store, "c2");
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(*kept, 1u);
  }
  std::map<std::string, HistoryOutcome> want = {{"update t set a = 1", HistoryOutcome::RolledBack},
                                                {"update t set a = 2", HistoryOutcome::RolledBack},
                                                {"select 3", HistoryOutcome::Executed},
                                                {"update t set a = 4", HistoryOutcome::Failed},
                                                {"update t set a = 5", HistoryOutcome::Pending}};
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the next start" : "the one after");
    auto next = setup_app(inputs(dir));
    ASSERT_TRUE(next.ok()) << next.error().message;
    HistoryFilter f;
    f.limit = 10;
    auto page = store::read_history_page(*next->store, f);
    ASSERT_TRUE(page.ok());
    std::map<std::string, HistoryOutcome> got;
    for (const auto& r : page->rows) got[r.statement] = r.outcome;
    EXPECT_EQ(got, want);
  }
}

TEST(Setup, AnUnreadableSettingsFileDoesNotStopTheStart) {
  TempDir dir;
  fs::create_directories(dir.path / "config");
  std::ofstream(dir.path / "config" / "settings.json") << "{ not json";
  auto made = setup_app(inputs(dir));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->sessions->idle_disconnect_minutes(), 0u);
}

TEST(Setup, ADataFolderThatIsAFileStopsTheStartAsAnInternalError) {
  TempDir dir;
  std::ofstream(dir.path / "data") << "in the way";
  auto made = setup_app(inputs(dir));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().kind, StartFailureKind::LocalDatabase);
  EXPECT_EQ(made.error().message.rfind("internal: ", 0), 0u) << made.error().message;
}

TEST(BuildValues, CrashAddresses) {
  struct Case {
    std::string text;
    std::optional<CrashTarget> target;
  };
  const Case cases[] = {
      {"https://abc@o1.example.org/42",
       CrashTarget{"https://o1.example.org/api/42/envelope/", "abc", "https://abc@o1.example.org/42"}},
      {"  https://abc@o1.example.org/42//  ",
       CrashTarget{"https://o1.example.org/api/42/envelope/", "abc", "https://abc@o1.example.org/42"}},
      {"http://abc:secret@host/7", CrashTarget{"http://host/api/7/envelope/", "abc", "http://abc@host/7"}},
      {"https://abc@host/path/9", CrashTarget{"https://host/path/api/9/envelope/", "abc", "https://abc@host/path/9"}},
      {"https://abc@host/4x", std::nullopt},
      {"ftp://abc@host/4", std::nullopt},
      {"https://@host/4", std::nullopt},
      {"https://abc@/4", std::nullopt},
      {"https://host/4", std::nullopt},
      {"https://abc@host", std::nullopt},
      {"abc@host/4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_crash_address(c.text), c.target) << c.text;
  EXPECT_TRUE(usable_update_address(" https://example.org/manifest.json "));
  EXPECT_FALSE(usable_update_address("   "));
  EXPECT_FALSE(usable_update_address("example.org/manifest.json"));
  EXPECT_FALSE(usable_update_address("https:///x"));
}

TEST(QuietCheck, TheGateAsksAtMostOnceADay) {
  TempDir dir;
  auto made = setup_app(inputs(dir));
  ASSERT_TRUE(made.ok());
  store::Store& st = *made->store;
  const fs::path config = dir.path / "config";
  auto stored = [&] { return *store::read_ui_state(st, kUpdateCheckedKey); };
  auto put = [&](std::string v) { ASSERT_TRUE(store::write_ui_state(st, kUpdateCheckedKey, v).ok()); };

  // First start: no row.
  EXPECT_EQ(decide_quiet_check(st, config, 1700000000000), QuietCheckDecision::AskNow);
  EXPECT_EQ(stored(), std::optional<std::string>("1700000000000"));
  EXPECT_EQ(decide_quiet_check(st, config, 1700000000000 + kDayMs - 1), QuietCheckDecision::AskedRecently);
  EXPECT_EQ(decide_quiet_check(st, config, 1700000000000 + kDayMs), QuietCheckDecision::AskNow);
  EXPECT_EQ(stored(), std::optional<std::string>(std::to_string(1700000000000 + kDayMs)));
  // The clock went back.
  EXPECT_EQ(decide_quiet_check(st, config, 1600000000000), QuietCheckDecision::AskNow);
  EXPECT_EQ(stored(), std::optional<std::string>("1600000000000"));
  for (std::string bad : {"abc", "", "-5", "123456789012345678901", "+"}) {
    put(bad);
    EXPECT_EQ(decide_quiet_check(st, config, 1700000000000), QuietCheckDecision::AskNow) << bad;
    EXPECT_EQ(stored(), std::optional<std::string>("1700000000000"));
  }
  put("+1700000000000");
  EXPECT_EQ(decide_quiet_check(st, config, 1700000000001), QuietCheckDecision::AskedRecently);

  // Switched off: the stored time stays.
  Settings s = make_default_settings();
  s.check_updates = false;
  write_settings(config, s);
  EXPECT_EQ(decide_quiet_check(st, config, 1900000000000), QuietCheckDecision::SwitchedOff);
  EXPECT_EQ(stored(), std::optional<std::string>("+1700000000000"));
}

TEST(QuietCheck, TimeTexts) {
  EXPECT_EQ(parse_check_time("18446744073709551615"), std::optional<std::uint64_t>(18446744073709551615ULL));
  EXPECT_EQ(parse_check_time("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_check_time("+0"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(parse_check_time("1 "), std::nullopt);
}

TEST(StartFailure, ReportedTextLeavesPathsOut) {
  struct Case {
    std::string message, reported;
  };
  const Case cases[] = {
      {"cannot open C:\\Users\\x\\db: access denied;", "cannot open access denied"},
      {"cannot and open C:stuff: access denied;", "cannot and open access denied"},
      {"/home/x/.local/share/quorvantel /tmp/y", ""},
      {"internal: unable to open database file (", "internal: unable to open database file"},
      {"internal: something went wrong -", "internal: something went wrong"},
      {"  several\tspaces\n here  ", "several spaces here"},
  };
  for (const auto& c : cases) EXPECT_EQ(reported_failure_text(c.message), c.reported) << c.message;
  EXPECT_EQ(start_failure_body(StartFailureKind::LocalDatabase, "/only/a/path"),
            "Quorvantel could not start.\n\nThe local database could not be opened. Another copy of Quorvantel may "
            "still be running.");
  EXPECT_EQ(start_failure_body(StartFailureKind::LocalDatabase, "internal: disk failure"),
            "Quorvantel could not start.\n\nThe local database could not be opened. Another copy of Quorvantel may "
            "still be running.\n\nReported: internal: disk failure");
}

TEST(Fallback, ErrorsKeepTheirMembersInNameOrderAndOtherCommandsPassOn) {
  auto d = std::make_shared<commands::Dispatcher>(shared_runtime());
  d->on_sync("statement_parameters", [](commands::Call&) {
    return commands::answer_error(AppError::query("bad", std::nullopt, std::nullopt));
  });
  auto sink = with_fallback(d, shell::make_builtin_sink());
  auto call = [&](std::string cmd) {
    std::promise<shell::CallAnswer> p;
    sink->call({"main", cmd}, Json::object(), {}, [&](shell::CallAnswer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  };
  auto a = call("statement_parameters");
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Error);
  EXPECT_EQ(write_json(a.value), R"({"data":{"message":"bad","position":null,"sqlstate":null},"kind":"Query"})");
  auto missing = call("run_query_nowhere");
  EXPECT_EQ(missing.kind, shell::CallAnswer::Kind::Refusal);
  EXPECT_EQ(missing.refusal, "Command run_query_nowhere not found");
}
