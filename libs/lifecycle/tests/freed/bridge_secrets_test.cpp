// Every secret a window types reaches the vault or a driver through the
// bridge: its socket's frame, the JSON read from it, the call's arguments and
// the handler's plain copies. None of them may go back to the allocator
// unwiped. The program's commands are set up here as the running program sets
// them up, behind a bridge of their own; `qv-call`, in a process of its own,
// plays the window. While the hook watches (freed_hook.h), every command that
// takes a secret is called the way a person meets it, up to the vault locked
// again: not one freed block may hold a secret.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "freed_hook.h"
#include "peer_program.h"
#include "qv/commands/command_table.h"
#include "qv/commands/dispatcher.h"
#include "qv/lifecycle/run.h"
#include "qv/lifecycle/setup.h"
#include "qv/runtime/runtime.h"
#include "qv/shell/bridge.h"
#include "qv/shell/dialogs.h"
#include "qv/shell/paths.h"
#include "qv/store/settings_file.h"
#include "qv/testing/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class BridgeSecrets : public ::testing::Test {
 protected:
  qvtest::TempDir dir{"freed-bridge"};
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  shell::ChosenFiles chosen;
  std::shared_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<shell::Bridge> bridge;
  lifecycle::Services services;
  int calls = 0;

  void SetUp() override {
    runtime.start();
    // A file vault, locked until a master password is typed.
    Settings settings = make_default_settings();
    settings.secret_store = SecretStorePreference::EncryptedFile;
    ASSERT_TRUE(store::write_settings_file(dir.path / "config", settings).ok());
    lifecycle::SetupInputs in;
    in.runtime = &runtime;
    in.data_folder = dir.path / "data";
    in.config_folder = dir.path / "config";
    in.log_folder = dir.path / "logs";
    in.chosen = &chosen;
    auto made = lifecycle::setup_app(std::move(in));
    ASSERT_TRUE(made.ok()) << made.error().message;
    services = std::move(made).value();

    dispatcher = std::make_shared<commands::Dispatcher>(runtime);
    shell::BridgeOptions bo;
    bo.grants = commands::window_grants();
    bo.carries_secrets = commands::window_secrets();
    // Low enough for a call the command line can carry to pass it: such a
    // call is read past in pieces, not parsed, and leaves no copy either.
    bo.inbound_limit = 96 * 1024;
    auto started = shell::Bridge::start(bo, dispatcher);
    ASSERT_TRUE(started.ok()) << started.error();
    bridge = std::move(started).value();
    lifecycle::register_commands(*dispatcher, runtime, services, *bridge);
    ASSERT_TRUE(shell::write_bridge_address((dir.path / "state" / "quorvantel").string(),
                                            {bridge->port(), bridge->cli_credential(), static_cast<long>(::getpid())})
                    .ok());
  }
  void TearDown() override {
    (void)qvtest::freed::stop();
    if (bridge) bridge->stop();
    runtime.stop();
  }

  // The command line of one call as the connection window makes it. Made
  // before the watch, and kept until it ends, when `args` holds a secret.
  static std::vector<std::string> line_of(const std::string& command, const std::string& args) {
    return {QV_CALL, "--window", "connections", command, args};
  }
  // Runs one call through `qv-call`, in a process of its own: its exit status
  // and its answer.
  std::pair<int, Json> call(const std::vector<std::string>& line) {
    const std::string out = (dir.path / ("call-" + std::to_string(++calls))).string();
    qvtest::Child child(line, {"XDG_STATE_HOME=" + (dir.path / "state").string()}, false, out);
    int status = -1;
    if (child.pid > 0 && ::waitpid(child.pid, &status, 0) == child.pid) child.pid = -1;
    std::string last;
    std::ifstream in(out);
    for (std::string l; std::getline(in, l);) last = l;
    auto answer = parse_json(last);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, answer.ok() ? *answer : Json(last)};
  }
  static std::string error_message(const Json& answer) {
    const Json* e = answer.find("error");
    const Json* d = e ? e->find("data") : nullptr;
    const Json* m = d ? d->find("message") : nullptr;
    return m && m->is_string() ? m->as_string() : write_json(answer);
  }
};

// A draft of the connection form: `fields` put in place of the defaults.
std::string draft(const std::map<std::string, Json>& fields) {
  Json d = *parse_json(R"({"name":"n","kind":"postgres","host":"db","port":5432,"database":"app","username":"u",)"
                       R"("production":false,"colour":"","access":"readWrite","shareOneConnection":false,)"
                       R"("projectId":"default","noHistory":false})");
  for (const auto& [k, v] : fields) d.set(k, v);
  return write_json(d);
}

const Json kPasswordTunnel = *parse_json(R"({"host":"jump","port":22,"username":"j","auth":{"method":"password"}})");
const Json kKeyTunnel =
    *parse_json(R"({"host":"jump","port":22,"username":"j","auth":{"method":"keyFile","data":{"path":"/k"}}})");

TEST_F(BridgeSecrets, TypedSecretsGoNowhereUnwipedFromTheSocketToTheVault) {
  const std::string master = "Qv7-bridge-master-password-c2d8";
  const std::string saved = "Qv7-bridge-saved-password-16fa";
  const std::string jump = "Qv7-bridge-jump-password-a41c";
  const std::string phrase = "Qv7-bridge-key-phrase-9e3b";
  const std::string in_address = "Qv7-bridge-address-password-5d0e";
  const std::string tested = "Qv7-bridge-tested-password-77ac";
  // Short enough to be kept inside a string object, where moving it leaves
  // all of it but its first byte behind: that part is looked for.
  const std::string wrong = "Qv7-wrongpw";
  const std::string wrong_moved = wrong.substr(1);
  PeerProgram warehouse({QV_SNOWFLAKE_PEER, "--user", "ann", "--password", tested});
  ASSERT_GT(warehouse.port, 0);
  const auto snowflake = [&](const std::string& name) {
    return draft({{"name", Json(name)},
                  {"kind", Json("snowflake")},
                  {"host", Json("http://127.0.0.1")},
                  {"port", Json(warehouse.port)},
                  {"username", Json("ann")},
                  {"database", Json("SALES")}});
  };

  // The row a typed password is given for, saved with none.
  auto warehouse_row = call(line_of("save_connection", R"({"draft":)" + snowflake("Warehouse") + R"(,"secrets":{}})"));
  ASSERT_EQ(warehouse_row.first, 0) << write_json(warehouse_row.second);
  const std::string id = warehouse_row.second.find("data")->find("id")->as_string();

  // Every text that carries a secret is made before the watch and kept past it.
  const auto unlock = line_of("unlock_secrets", R"({"master":")" + master + R"(","again":")" + master + R"("})");
  const auto save_tunnelled =
      line_of("save_connection", R"({"draft":)" + draft({{"tunnel", kPasswordTunnel}}) + R"(,"secrets":{"password":")" +
                                     saved + R"(","tunnelPassword":")" + jump + R"("}})");
  const auto save_keyed = line_of("save_connection", R"({"draft":)" + draft({{"tunnel", kKeyTunnel}}) +
                                                         R"(,"secrets":{"keyPassphrase":")" + phrase + R"("}})");
  const auto save_address = line_of(
      "save_connection",
      R"({"draft":)" + draft({{"database", Json("postgresql://u:" + in_address + "@db/app")}}) + R"(,"secrets":{}})");
  const auto test = line_of(
      "test_connection", R"({"draft":)" + snowflake("Warehouse") + R"(,"secrets":{"password":")" + tested + R"("}})");
  const auto open_wrong = line_of(
      "open_session", R"({"connectionId":")" + id + R"(","given":{"password":")" + wrong + R"(","remember":false}})");
  const auto open_kept = line_of(
      "open_session", R"({"connectionId":")" + id + R"(","given":{"password":")" + tested + R"(","remember":true}})");
  // A save above the bridge's limit, with a password where the bridge still
  // holds the message and one past that, where it reads through pieces.
  const std::string over_held = "Qv7-bridge-over-held-password-3b1f";
  const std::string over_past = "Qv7-bridge-over-past-password-8c2e";
  const auto save_too_large = line_of("save_connection", R"({"secrets":{"password":")" + over_held + R"("},"draft":)" +
                                                             draft({{"name", Json(std::string(100 * 1024, 'n'))}}) +
                                                             R"(,"again":{"tunnelPassword":")" + over_past + R"("}})");
  const std::vector<std::string> secret_texts = {master, saved,       jump,      phrase,   in_address,
                                                 tested, wrong_moved, over_held, over_past};
  qvtest::freed::watch(secret_texts);

  auto unlocked = call(unlock);
  EXPECT_EQ(unlocked.first, 0) << write_json(unlocked.second);
  auto tunnelled = call(save_tunnelled);
  EXPECT_EQ(tunnelled.first, 0) << write_json(tunnelled.second);
  auto keyed = call(save_keyed);
  EXPECT_EQ(keyed.first, 0) << write_json(keyed.second);
  // The address's password belongs in the vault: the save is refused.
  auto refused = call(save_address);
  EXPECT_EQ(refused.first, 1);
  EXPECT_NE(error_message(refused.second).find("password"), std::string::npos) << write_json(refused.second);
  auto too_large = call(save_too_large);
  EXPECT_EQ(too_large.first, 1);
  EXPECT_TRUE(error_message(too_large.second).starts_with("this request is 0.1 MiB, larger than the"))
      << write_json(too_large.second);
  auto tried = call(test);
  EXPECT_EQ(tried.first, 0) << write_json(tried.second);
  // A wrong password typed in answer to the question, then the right one, kept.
  auto turned_away = call(open_wrong);
  EXPECT_EQ(turned_away.first, 1);
  EXPECT_NE(error_message(turned_away.second).find("the server refused that password"), std::string::npos)
      << write_json(turned_away.second);
  auto opened = call(open_kept);
  ASSERT_EQ(opened.first, 0) << write_json(opened.second);
  const std::string session = opened.second.find("data")->find("id")->as_string();
  EXPECT_EQ(call(line_of("close_session", R"({"sessionId":")" + session + R"("})")).first, 0);
  EXPECT_EQ(call(line_of("lock_secrets", "{}")).first, 0);

  const std::vector<int> found = qvtest::freed::stop();
  ASSERT_EQ(found.size(), secret_texts.size());
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], 0) << "freed blocks held " << secret_texts[i];
}

}  // namespace
}  // namespace qv
