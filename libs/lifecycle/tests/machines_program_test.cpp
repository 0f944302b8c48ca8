// Two running programs, each with its own folders and an encrypted-file
// vault opened with its master password: one shares its SQLite connections,
// the other looks at it, pairs, asks, and is forgotten. Everything goes
// through qv-call, as the windows would.
#include "program_support.h"
#include "qv/core/json.h"

#include <regex>
#include <set>

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;

namespace {

struct Instance {
  Home home;
  std::unique_ptr<Proc> program;

  void start() {
    program = std::make_unique<Proc>(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
  }
  void prepare() {
    home.extra["QUORVANTEL_SCRIPTED_DIALOGS"] = "1";
    fs::create_directories(home.dir.path / "config" / "quorvantel");
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"secretStore":"encryptedFile"})";
    start();
    auto [ok, opened] =
        call("unlock_secrets", R"({"master":"a long master password","again":"a long master password"})");
    ASSERT_TRUE(ok) << write_json(opened);
  }
  void stop() {
    if (!program) return;
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
    program.reset();
  }
  // The answer's data or error, and whether the command succeeded.
  std::pair<bool, Json> call(const std::string& command, const std::string& json = "{}") const {
    // The sharing and pairing commands are the settings window's; reading a
    // machine and the statements are the main window's.
    static const std::set<std::string> child{"allow_device_to_write", "forget_device",    "forget_machine",
                                             "list_machines",         "look_at_machine",  "offer_pairing",
                                             "pair_and_remember",     "sharing_state",    "start_sharing",
                                             "stop_sharing",          "withdraw_pairing", "unlock_secrets"};
    const std::string window = child.contains(command) ? "settings" : "main";
    Proc p({QV_CALL, "--window", window, command, json}, home.env());
    auto [status, lines] = Proc::rest(p);
    if (lines.empty()) return {false, Json()};
    auto answer = parse_json(lines.back());
    if (!answer) return {false, Json()};
    const Json* d = answer->find("data");
    if (!d) d = answer->find("error");
    return {status == 0, d ? *d : *answer};
  }
  Json ok(const std::string& command, const std::string& json = "{}") const {
    auto [good, value] = call(command, json);
    EXPECT_TRUE(good) << command << " " << json << ": " << write_json(value);
    return value;
  }
};

std::string message_of(const Json& error) {
  const Json* data = error.find("data");
  const Json* m = data ? data->find("message") : nullptr;
  return m && m->is_string() ? m->as_string() : write_json(error);
}

class MachinesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    host.prepare();
    device.prepare();
  }
  void TearDown() override {
    host.stop();
    device.stop();
  }

  // A SQLite file on the host, saved as a connection; answers its id.
  std::string host_database(const std::string& name, bool production) {
    const std::string path = (host.home.dir.path / (name + ".db")).string();
    host.ok("test_dialog_answer", R"({"path":)" + json_text(path) + "}");
    host.ok("pick_save_path", R"({"suggested":"database.db","filters":[]})");
    host.ok("create_database", R"({"path":)" + json_text(path) + "}");
    const std::string draft =
        R"({"id":null,"name":)" + json_text(name) +
        R"(,"kind":"sqlite","host":"","port":0,)"
        R"("database":)" +
        json_text(path) + R"(,"username":"","production":)" + (production ? "true" : "false") +
        R"(,"access":"readWrite","colour":"","shareOneConnection":false,)"
        R"("projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})";
    Json saved =
        host.ok("save_connection",
                R"({"draft":)" + draft + R"(,"secrets":{"password":null,"keyPassphrase":null,"tunnelPassword":null}})");
    return saved.find("id") ? saved.find("id")->as_string() : std::string();
  }
  // A statement run from the host's own window.
  void host_runs(const std::string& session, const std::string& sql) {
    Json r = host.ok("begin_query", R"({"sessionId":)" + json_text(session) + "}");
    host.ok("execute_query", R"({"sessionId":)" + json_text(session) + R"(,"requestId":)" + write_json(r) +
                                 R"(,"sql":)" + json_text(sql) +
                                 R"(,"wanted":{"offset":0,"filter":null,"sort":null},"onChunk":"channel"})");
  }
  std::pair<bool, Json> ask(const std::string& cmd, const std::string& args) {
    auto [good, value] = device.call("ask_paired_machine", R"({"machine":)" + json_text(machine) + R"(,"cmd":)" +
                                                               json_text(cmd) + R"(,"args":)" + json_text(args) + "}");
    if (good && value.is_string()) return {true, parse_json(value.as_string()).value()};
    return {good, value};
  }
  std::string device_reads(const std::string& session, const std::string& sql, bool& good) {
    auto [begun_ok, r] = ask("begin_query", "[" + json_text(session) + "]");
    EXPECT_TRUE(begun_ok) << write_json(r);
    auto [read_ok, reading] =
        ask("read_rows", "[" + json_text(session) + "," + write_json(r) + "," + json_text(sql) + R"(,{"offset":0}])");
    good = read_ok;
    return write_json(reading);
  }

  Instance host;
  Instance device;
  std::string machine;
};

}  // namespace

TEST_F(MachinesProgram, LookPairAskAndBeForgotten) {
  const std::string shared = host_database("shared", false);
  host_database("production", true);
  Json own = host.ok("open_session", R"({"connectionId":)" + json_text(shared) + R"(,"given":null})");
  const std::string own_session = own.find("id")->as_string();
  host_runs(own_session, "create table t(a int)");
  host_runs(own_session, "insert into t values (1),(2),(3)");

  Json state = host.ok("start_sharing", R"({"port":0})");
  const std::string reach = state.find("reachable_at")->as_string();
  const std::string port = reach.substr(reach.rfind(':') + 1);
  const std::string fingerprint = state.find("fingerprint")->as_string();
  const std::string code = host.ok("offer_pairing").find("code")->as_string();

  const std::string typed = "  HTTPS://127.0.0.1:" + port + "//  ";
  EXPECT_EQ(device.ok("look_at_machine", R"({"at":)" + json_text(typed) + "}").as_string(), fingerprint);
  // The look spent no attempt: the code is still on offer.
  EXPECT_EQ(host.ok("sharing_state").find("code")->as_string(), code);

  Json row =
      device.ok("pair_and_remember", R"({"at":)" + json_text(typed) + R"(,"fingerprint":)" + json_text(fingerprint) +
                                         R"(,"code":)" + json_text(code) + R"(,"name":"the host","called":"laptop"})");
  machine = row.find("id")->as_string();
  Json devices = *host.ok("sharing_state").find("devices");
  ASSERT_EQ(devices.as_array().size(), 1u);
  const std::string device_id = devices.as_array()[0].find("id")->as_string();
  EXPECT_EQ(row.find("device_id")->as_string(), device_id);
  {
    // No token-shaped text in the device's database: the token is in its vault.
    std::ifstream db(device.home.db(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(std::regex_search(bytes, std::regex("[0-9a-f]{64}")));
  }

  auto [listed_ok, listed] = ask("list_connections", "null");
  ASSERT_TRUE(listed_ok) << write_json(listed);
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("name")->as_string(), "shared");

  auto [opened_ok, info] = ask("open_session", "[" + json_text(shared) + "]");
  ASSERT_TRUE(opened_ok) << write_json(info);
  EXPECT_EQ(info.find("access")->as_string(), "readOnly");
  const std::string s = info.find("id")->as_string();
  bool good = false;
  std::string refused = device_reads(s, "delete from t", good);
  EXPECT_FALSE(good);
  EXPECT_NE(refused.find("Refused"), std::string::npos) << refused;
  std::string counted = device_reads(s, "select count(*) from t", good);
  EXPECT_TRUE(good) << counted;
  EXPECT_NE(counted.find("\"rows\":[[\"3\"]]"), std::string::npos) << counted;
  EXPECT_NE(counted.find("\"outcome\""), std::string::npos) << counted;
  Json page = host.ok("history_page",
                      R"({"filter":{"projectId":"default","needle":null,"outcome":null,"limit":50,"offset":0}})");
  EXPECT_NE(write_json(page).find("\"device\":\"laptop\""), std::string::npos) << write_json(page);

  // The host's page sees what the device holds.
  EXPECT_EQ(write_json(host.ok("who_is_here")), R"([{"name":"laptop","open":["shared"]}])");
  Json who = device.ok("who_is_reading", R"({"machine":)" + json_text(machine) + "}");
  EXPECT_EQ(write_json(who), R"([{"name":null,"open":["shared"]}])");

  // Ownership: the host's own session is not the device's.
  auto [tree_ok, tree] = ask("tree_children", R"({"sessionId":)" + json_text(own_session) + R"(,"path":[]})");
  EXPECT_FALSE(tree_ok);
  EXPECT_EQ(message_of(tree), "that session was not opened by this device, so it is not this device's to use");

  host.ok("forget_device", R"({"device":)" + json_text(device_id) + "}");
  auto [greet_ok, refusal] = device.call("greet_machine", R"({"machine":)" + json_text(machine) + "}");
  EXPECT_FALSE(greet_ok);
  EXPECT_EQ(message_of(refusal), "the other machine refused with 401 Unauthorized");
  EXPECT_FALSE(refusal.find("data")->find("retriable")->as_bool());

  host.stop();
  host.start();
  auto [gone_ok, gone] = device.call("greet_machine", R"({"machine":)" + json_text(machine) + "}");
  EXPECT_FALSE(gone_ok);
  EXPECT_NE(message_of(gone).find(typed + " did not answer, or is no longer the machine this device paired with: "),
            std::string::npos)
      << write_json(gone);
  EXPECT_TRUE(gone.find("data")->find("retriable")->as_bool());
}
