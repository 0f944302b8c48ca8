// Two service sets in one program, over real TLS on loopback: a host whose
// sharing server answers through the answering object, over SQLite files,
// and a device with its own store and vault that looks, pairs, asks and
// greets through the machine commands. Also the readers a device and a host
// judge each other's texts with, as tables.
#include <gtest/gtest.h>

#include "../src/device_args.h"
#include "query_fixture.h"
#include "qv/catalog/cache.h"
#include "qv/commands/answering.h"
#include "qv/commands/machines.h"
#include "qv/commands/sharing.h"
#include "qv/serve/machine_dial.h"
#include "qv/serve/sharing.h"
#include "qv/store/history.h"
#include "qv/store/machines.h"
#include "qv/testing/machine_peer.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

struct NoDoorFiles final : serve::DoorFiles {
  std::optional<serve::DoorFile> file(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> door_page_policy() const override { return std::nullopt; }
};

// The answering object as the sharing server sees it, with a step a test can
// run just before each question is answered (the host forgetting the device
// between the bearer check and the answer, as the person at the host may).
struct SteppedAnswerer final : serve::Answerer {
  std::shared_ptr<Answering> inner;
  std::function<boost::asio::awaitable<void>(serve::DeviceId)> before;
  bool may_ask(std::string_view cmd) const override { return inner->may_ask(cmd); }
  boost::asio::awaitable<Result<serve::Answered, AppError>> answer(serve::DeviceId device, bool may_write,
                                                                   std::string cmd, Json args) override {
    if (before) co_await before(device);
    co_return co_await inner->answer(std::move(device), may_write, std::move(cmd), std::move(args));
  }
  boost::asio::awaitable<void> let_go(serve::DeviceId device) override { return inner->let_go(std::move(device)); }
  boost::asio::awaitable<std::vector<std::string>> device_holdings(serve::DeviceId device) override {
    return inner->device_holdings(std::move(device));
  }
  boost::asio::awaitable<std::vector<std::string>> host_holdings() override { return inner->host_holdings(); }
};

class PairedMachines : public StatementCommands {
 protected:
  std::shared_ptr<catalog::CatalogCache> cache;
  std::shared_ptr<Answering> answering;
  std::shared_ptr<SteppedAnswerer> stepped = std::make_shared<SteppedAnswerer>();
  std::shared_ptr<serve::Sharing> sharing;
  // The device: its own dispatcher, store and vault.
  Dispatcher device{runtime};
  std::filesystem::path device_folder;
  store::StoreHandle device_store;
  std::shared_ptr<MemorySecrets> device_memory = std::make_shared<MemorySecrets>();
  std::shared_ptr<const secrets::SecretsHandle> device_vault;
  std::string at;  // the host's loopback address
  std::string fingerprint;
  std::string machine;     // the device's row id of the host
  std::string connection;  // the host's SQLite connection
  std::string production;  // a production connection on the host

  void SetUp() override {
    StatementCommands::SetUp();
    cache = std::make_shared<catalog::CatalogCache>(session::structure_reader(sessions));
    answering = std::make_shared<Answering>(AnsweringServices{&runtime, sessions, cache, store, vault, folder, {}});
    serve::SharingOptions options;
    options.bind_address = "127.0.0.1";
    options.lan_address = [] { return std::string("127.0.0.1"); };
    stepped->inner = answering;
    sharing = std::make_shared<serve::Sharing>(runtime, stepped, std::make_shared<NoDoorFiles>(), std::move(options));
    answering->name_devices_by(name_from_doorway(sharing));
    register_sharing(d, sharing);

    device_folder = commands::testing::fresh_test_folder("qv-device-");
    auto opened = store::Store::open(device_folder);
    ASSERT_TRUE(opened);
    device_store = *opened;
    device_vault = std::make_shared<const secrets::SecretsHandle>(
        commands::testing::start_memory_vault(device_folder, device_memory));
    register_machines(device, MachineServices{&runtime, device_store, device_vault});

    std::string path = (folder / "host.sqlite").string();
    chosen->remember(path);
    ok("create_database", R"({"path":")" + path + "\"}");
    connection = save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
    std::string setup = open_session(connection);
    ASSERT_TRUE(run_to_end(setup, "create table t(a int)"));
    ASSERT_TRUE(run_to_end(setup, "insert into t values (1),(2),(3)"));
    ok("close_session", R"({"sessionId":")" + setup + "\"}");
    open_ids.clear();
    std::string prod_path = (folder / "prod.sqlite").string();
    chosen->remember(prod_path);
    ok("create_database", R"({"path":")" + prod_path + "\"}");
    {
      std::string args = R"({"draft":{"name":"prod","production":true,"colour":"","access":"readWrite",)"
                         R"("shareOneConnection":false,"projectId":"default","noHistory":false,)"
                         R"("kind":"sqlite","host":"","port":0,"database":")" +
                         prod_path + R"(","username":""},"secrets":{}})";
      production = ok("save_connection", args).find("id")->as_string();
    }

    Json state = ok("start_sharing", R"({"port":0})");
    const std::string reach = state.find("reachable_at")->as_string();
    at = "127.0.0.1:" + reach.substr(reach.rfind(':') + 1);
    fingerprint = state.find("fingerprint")->as_string();
  }
  void TearDown() override {
    ok("stop_sharing", "{}");
    StatementCommands::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(device_folder, ec);
  }

  shell::CallAnswer on_device(const std::string& cmd, Json args) {
    auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
    auto f = promise->get_future();
    device.call(shell::CallContext{"machine-x", cmd}, std::move(args), {},
                [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
    EXPECT_EQ(f.wait_for(kHangGuard), std::future_status::ready) << cmd;
    return f.get();
  }
  Json device_ok(const std::string& cmd, Json args) {
    auto a = on_device(cmd, std::move(args));
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << cmd << ": " << a.refusal << write_json(a.value);
    return a.value;
  }
  std::string pair(const std::string& called = "laptop") {
    Json offered = ok("offer_pairing", "{}");
    Json args = Json::object();
    args.push("at", Json("  HTTPS://" + at + "//  "));
    args.push("fingerprint", Json(fingerprint));
    args.push("code", Json(offered.find("code")->as_string()));
    args.push("name", Json("the host"));
    args.push("called", Json(called));
    Json row = device_ok("pair_and_remember", std::move(args));
    return row.find("id") ? row.find("id")->as_string() : std::string();
  }
  // One question through ask_paired_machine: the host's answer parsed, or the error.
  shell::CallAnswer ask(const std::string& cmd, const std::string& args) {
    Json a = Json::object();
    a.push("machine", Json(machine));
    a.push("cmd", Json(cmd));
    a.push("args", Json(args));
    auto answer = on_device("ask_paired_machine", std::move(a));
    if (answer.kind == shell::CallAnswer::Kind::Ok) answer.value = parse_json(answer.value.as_string()).value();
    return answer;
  }
  Json ask_ok(const std::string& cmd, const std::string& args) {
    auto a = ask(cmd, args);
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << cmd << ": " << write_json(a.value);
    return a.value;
  }
  static std::string error_text(const shell::CallAnswer& a) { return kind_of(a) + ": " + message_of(a); }
  std::string device_id() {
    auto rows = store::load_machines(*device_store);
    return rows && !rows->empty() ? rows->front().device_id : std::string();
  }
};

TEST_F(PairedMachines, LookingSpendsNoAttemptAndPairingKeepsTheTokenInTheVaultOnly) {
  Json offered = ok("offer_pairing", "{}");
  Json args = Json::object();
  args.push("at", Json("  HTTPS://" + at + "//  "));
  Json seen = device_ok("look_at_machine", args);
  EXPECT_EQ(seen.as_string(), fingerprint);
  // The look sent nothing: the code on offer is still the one shown.
  EXPECT_EQ(ok("sharing_state", "{}").find("code")->as_string(), offered.find("code")->as_string());

  machine = pair();
  ASSERT_FALSE(machine.empty());
  Json state = ok("sharing_state", "{}");
  ASSERT_EQ(state.find("devices")->as_array().size(), 1u);
  EXPECT_EQ(device_id(), state.find("devices")->as_array()[0].find("id")->as_string());
  {
    std::lock_guard l(device_memory->m);
    ASSERT_TRUE(device_memory->values.contains("machine:" + machine));
    const std::string token = device_memory->values["machine:" + machine];
    EXPECT_EQ(token.size(), 64u);
    // The store file holds no token.
    std::ifstream db(device_folder / "quorvantel.db", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(token), std::string::npos);
  }
  Json listed = device_ok("list_machines", Json::object());
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_TRUE(listed.as_array()[0].find("paired_at")->is_string());
  EXPECT_EQ(listed.as_array()[0].find("at")->as_string(), "  HTTPS://" + at + "//  ");
}

TEST_F(PairedMachines, ALockedVaultIsFoundOutBeforeTheCodeIsSpent) {
  const std::string code = ok("offer_pairing", "{}").find("code")->as_string();
  // A device whose vault is the encrypted file, not opened yet.
  Dispatcher locked{runtime};
  auto file_vault = std::make_shared<const secrets::SecretsHandle>(
      secrets::SecretsHandle::start(secrets::SecretStorePreference::EncryptedFile, device_folder / "locked"));
  register_machines(locked, MachineServices{&runtime, device_store, file_vault});
  Json args = Json::object();
  args.push("at", Json(at));
  args.push("fingerprint", Json(fingerprint));
  args.push("code", Json(code));
  args.push("name", Json("the host"));
  args.push("called", Json("laptop"));
  auto promise = std::make_shared<std::promise<shell::CallAnswer>>();
  auto f = promise->get_future();
  locked.call(shell::CallContext{"settings", "pair_and_remember"}, args, {},
              [promise](shell::CallAnswer a) { promise->set_value(std::move(a)); });
  ASSERT_EQ(f.wait_for(kHangGuard), std::future_status::ready);
  auto refused = f.get();
  EXPECT_EQ(error_text(refused), "Secrets: secrets are locked: " + std::string(secrets::kReasonFileChosen));
  // Nothing reached the host: its code is still on offer and it lists no device.
  Json state = ok("sharing_state", "{}");
  EXPECT_EQ(state.find("code")->as_string(), code);
  EXPECT_TRUE(state.find("devices")->as_array().empty());
  EXPECT_TRUE(store::load_machines(*device_store)->empty());
  // The same code still pairs, from a device whose vault is open.
  args.set("code", Json(code));
  EXPECT_TRUE(device_ok("pair_and_remember", std::move(args)).find("id"));
  EXPECT_EQ(ok("sharing_state", "{}").find("devices")->as_array().size(), 1u);
}

TEST_F(PairedMachines, AddressesThatAreNotAnAddressAndAPortOpenNothing) {
  for (std::string typed : {"127.0.0.1", "localhost:4433", "127.0.0.1:70000", "::1:4433", "127.0.0.1:4433/ask",
                            "ftp://127.0.0.1:4433", "https://http://127.0.0.1:4433"}) {
    Json args = Json::object();
    args.push("at", Json(typed));
    auto a = on_device("look_at_machine", args);
    EXPECT_EQ(error_text(a), "Connection: " + typed + " is not an address and a port") << typed;
  }
  EXPECT_TRUE(is_machine_address("[::1]:4433"));
  EXPECT_TRUE(is_machine_address("[fe80::1%2]:4433"));
}

TEST_F(PairedMachines, ADeviceReadsOnlyWhatItMayAndItsReadingsGoToTheHostsHistory) {
  machine = pair();
  Json connections = ask_ok("list_connections", "null");
  ASSERT_EQ(connections.as_array().size(), 1u);
  EXPECT_EQ(connections.as_array()[0].find("id")->as_string(), connection);
  auto refused = ask("open_session", "[\"" + production + "\"]");
  EXPECT_EQ(error_text(refused),
            "Refused: that connection is marked production on the machine it lives on, and a device on the network "
            "may not open it");

  Json info = ask_ok("open_session", R"({"connectionId":")" + connection + "\"}");
  EXPECT_EQ(info.find("access")->as_string(), "readOnly");
  const std::string s = info.find("id")->as_string();
  const std::string r = ask_ok("begin_query", "[\"" + s + "\"]").as_string();
  auto del = ask("read_rows", R"({"sessionId":")" + s + R"(","requestId":")" + r +
                                  R"(","sql":"delete from t","wanted":{"offset":0}})");
  EXPECT_EQ(kind_of(del), "Refused") << write_json(del.value);
  const std::string r2 = ask_ok("begin_query", "[\"" + s + "\"]").as_string();
  Json reading = ask_ok("read_rows", R"({"sessionId":")" + s + R"(","requestId":")" + r2 +
                                         R"(","sql":"select count(*) from t","wanted":{"offset":0}})");
  ASSERT_TRUE(reading.find("outcome"));
  EXPECT_EQ(write_json(reading.find("chunks")->as_array()[0].find("data")->find("rows")->as_array()[0]), "[\"3\"]");

  // The host's journal holds both readings under the name the device paired with.
  auto guard = store->lock();
  auto st = guard->prepare("SELECT statement, device, project_id, outcome FROM history ORDER BY started_at");
  ASSERT_TRUE(st);
  std::vector<std::string> rows;
  while (*st->step())
    rows.push_back(*st->text(std::string_view("statement")) + "|" + *st->text(std::string_view("device")) + "|" +
                   *st->text(std::string_view("project_id")) + "|" + *st->text(std::string_view("outcome")));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "select count(*) from t|laptop|default|executed"), rows.end())
      << ::testing::PrintToString(rows);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "delete from t|laptop|default|failed"), rows.end())
      << ::testing::PrintToString(rows);

  Json who = ok("sharing_state", "{}");
  EXPECT_EQ(write_json(*who.find("devices")->as_array()[0].find("open")), "[\"t\"]");
}

// Rows the save would refuse today may still be in the store (written before,
// or brought in by an import): a device never reads their passwords.
TEST_F(PairedMachines, TheConnectionListADeviceReadsHoldsNoPassword) {
  struct Row {
    DbKind kind;
    const char* host;
    std::uint16_t port;
    const char* database;
    const char* username;
    const char* host_seen;
    const char* database_seen;
  };
  const std::vector<Row> rows = {
      {DbKind::Mongo, "mongodb://u:s3cret1@h", 27017, "app", "u", "mongodb://u:***@h", "app"},
      {DbKind::Redis, "redis://:s3cret2@h", 6379, "0", "", "redis://:***@h", "0"},
      {DbKind::Postgres, "db", 5432, "postgres://u:s3cret3@h/db", "u", "db", "postgres://u:***@h/db"},
      {DbKind::Odbc, "", 0, "DSN=x;Uid=a;PWD=s3cret4", "", "", "DSN=x;Uid=a;PWD=***"},
  };
  std::map<std::string, const Row*> by_name;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ConnectionConfig c;
    c.id = ConnectionId{"kept-" + std::to_string(i)};
    c.name = c.id.value;
    c.kind = rows[i].kind;
    c.host = rows[i].host;
    c.port = rows[i].port;
    c.database = rows[i].database;
    c.username = rows[i].username;
    c.project_id = ProjectId{"default"};
    ASSERT_TRUE(store::save_connection_row(*store, c)) << c.name;
    by_name[c.name] = &rows[i];
  }
  machine = pair();
  Json listed = ask_ok("list_connections", "null");
  const std::string text = write_json(listed);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  std::size_t seen = 0;
  for (const auto& c : listed.as_array()) {
    auto row = by_name.find(c.find("name")->as_string());
    if (row == by_name.end()) continue;
    ++seen;
    EXPECT_EQ(c.find("host")->as_string(), row->second->host_seen);
    EXPECT_EQ(c.find("database")->as_string(), row->second->database_seen);
  }
  EXPECT_EQ(seen, rows.size()) << text;
}

TEST_F(PairedMachines, AllowingWritesLetsTheDeviceGoAndItsNextSessionWrites) {
  machine = pair();
  Json info = ask_ok("open_session", R"({"connectionId":")" + connection + "\"}");
  ok("allow_device_to_write", R"({"device":")" + device_id() + R"(","allowed":true})");
  EXPECT_EQ(write_json(ask_ok("list_sessions", "{}")), "[]");
  Json again = ask_ok("open_session", R"({"connectionId":")" + connection + "\"}");
  EXPECT_EQ(again.find("access")->as_string(), "readWrite");
  const std::string s = again.find("id")->as_string();
  const std::string r = ask_ok("begin_query", "[\"" + s + "\"]").as_string();
  Json ran = ask_ok("read_rows", R"({"sessionId":")" + s + R"(","requestId":")" + r +
                                     R"(","sql":"delete from t","wanted":{"offset":0}})");
  EXPECT_EQ(ran.find("outcome")->find("affected")->as_string(), "3");
}

// The owner's mark outranks the leave to write: a device's session opened
// with the connection's own access stops writing once the connections window
// saves the connection read-only. The sqlite3 shell reads the file after.
TEST_F(PairedMachines, TheOwnersReadOnlyMarkStopsADevicesWritingSession) {
  machine = pair();
  ok("allow_device_to_write", R"({"device":")" + device_id() + R"(","allowed":true})");
  Json info = ask_ok("open_session", R"({"connectionId":")" + connection + "\"}");
  ASSERT_EQ(info.find("access")->as_string(), "readWrite");
  const std::string s = info.find("id")->as_string();

  const std::string path = (folder / "host.sqlite").string();
  window = "connections";
  ok("save_connection", R"({"draft":{"id":")" + connection +
                            R"(","name":"t","production":false,"colour":"","access":"readOnly",)"
                            R"("shareOneConnection":false,"projectId":"default","noHistory":false,)"
                            R"("kind":"sqlite","host":"","port":0,"database":")" +
                            path + R"(","username":""},"secrets":{}})");
  window = "main";

  const std::string r = ask_ok("begin_query", "[\"" + s + "\"]").as_string();
  auto ran = ask("read_rows", R"({"sessionId":")" + s + R"(","requestId":")" + r +
                                  R"(","sql":"delete from t","wanted":{"offset":0}})");
  EXPECT_EQ(error_text(ran), "Refused: " + std::string(kReadOnlyRefusal));
  EXPECT_EQ(write_json(*ask_ok("list_sessions", "{}").as_array().at(0).find("access")), "\"readOnly\"");

  std::string rows;
  if (FILE* p = popen(("sqlite3 " + path + " 'select count(*) from t'").c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) rows += buf;
    pclose(p);
  }
  EXPECT_EQ(rows, "3\n");
}

TEST_F(PairedMachines, ADeviceTouchesOnlyItsOwnSessionsAndReadings) {
  machine = pair();
  std::string host_session = open_session(connection);
  auto tree = ask("tree_children", R"({"sessionId":")" + host_session + R"(","path":[]})");
  EXPECT_EQ(error_text(tree), "Refused: that session was not opened by this device, so it is not this device's to use");

  const std::string s = ask_ok("open_session", "[\"" + connection + "\"]").find("id")->as_string();
  const std::string first = ask_ok("begin_query", "[\"" + s + "\"]").as_string();
  const std::string second = ask_ok("begin_query", "[\"" + s + "\"]").as_string();
  EXPECT_EQ(error_text(ask("cancel_query", "[\"" + first + "\"]")),
            "Refused: that reading was not begun by this device, so it is not this device's to stop");
  EXPECT_TRUE(ask_ok("cancel_query", "[\"" + second + "\"]").is_null());

  // A request begun on the host's own session can be neither taken over nor
  // ended from the device's: the host's window still reads on it afterwards.
  for (std::string cmd : {"read_rows", "count_rows"}) {
    const std::string foreign = begin(host_session);
    auto taken = ask(cmd, R"({"sessionId":")" + s + R"(","requestId":")" + foreign +
                              R"(","sql":"select a from t","wanted":{"offset":0}})");
    EXPECT_EQ(error_text(taken), "Internal: this request was not begun") << cmd;
    auto still = start("read_rows", statement_args(host_session, foreign, "select a from t")).get();
    EXPECT_EQ(still.kind, shell::CallAnswer::Kind::Ok) << cmd << ": " << write_json(still.value);
  }

  Json tree_ok = ask_ok("tree_children", "[\"" + s + "\",[]]");
  EXPECT_TRUE(tree_ok.is_array());
  EXPECT_TRUE(ask_ok("close_session", "[\"" + s + "\"]").is_null());
  EXPECT_EQ(kind_of(ask("close_session", "[\"" + s + "\"]")), "Refused");
}

TEST_F(PairedMachines, AForgottenDeviceIsRefusedWithTheStatusItGot) {
  machine = pair();
  Json args = Json::object();
  args.push("machine", Json(machine));
  EXPECT_TRUE(device_ok("greet_machine", args).is_null());
  Json who = device_ok("who_is_reading", args);
  // Who else: the person at the host, never the asking device itself.
  EXPECT_EQ(write_json(who), R"([{"name":null,"open":[]}])");
  ok("forget_device", R"({"device":")" + device_id() + "\"}");
  auto greeted = on_device("greet_machine", args);
  EXPECT_EQ(error_text(greeted), "Connection: the other machine refused with 401 Unauthorized");
  EXPECT_EQ(greeted.value.find("data")->find("retriable")->as_bool(), false);
  // Forgetting here removes the token first, then the row.
  Json left = device_ok("forget_machine", args);
  EXPECT_EQ(write_json(left), "[]");
  std::lock_guard l(device_memory->m);
  EXPECT_FALSE(device_memory->values.contains("machine:" + machine));
}

// The person at the host forgets the device, or takes its writing back,
// after its token passed and before its session opened: nothing it opened
// stays open here, and no session that may write is left to a device that
// may no longer write.
TEST_F(PairedMachines, WhatTheHostDoesToADeviceMidQuestionHoldsForTheSessionItOpens) {
  machine = pair();
  const std::string id = device_id();
  ok("allow_device_to_write", R"({"device":")" + id + R"(","allowed":true})");
  std::weak_ptr<serve::Sharing> weak = sharing;
  stepped->before = [weak](serve::DeviceId device) -> boost::asio::awaitable<void> {
    if (auto s = weak.lock()) (void)co_await s->allow(std::move(device), false);
  };
  auto revoked = ask("open_session", "[\"" + connection + "\"]");
  EXPECT_EQ(error_text(revoked), "Refused: this device was taken off the list while the connection was opening");
  const Json sessions = ok("list_sessions", "{}");
  for (const auto& open : sessions.as_array())
    EXPECT_EQ(open.find("access")->as_string(), "readOnly") << write_json(open) << write_json(revoked.value);

  stepped->before = [weak](serve::DeviceId device) -> boost::asio::awaitable<void> {
    if (auto s = weak.lock()) (void)co_await s->forget(std::move(device));
  };
  auto opened = ask("open_session", "[\"" + connection + "\"]");
  stepped->before = nullptr;
  EXPECT_EQ(error_text(opened), "Connection: the other machine refused with 401 Unauthorized");
  EXPECT_EQ(write_json(ok("list_sessions", "{}")), "[]");
}

TEST_F(PairedMachines, TheNameGateAndTheArgumentsFailBeforeAnythingRuns) {
  machine = pair();
  for (std::string name : {"Open_session", "open_session ", "execute_query", ""}) {
    auto a = ask(name, "{}");
    EXPECT_EQ(error_text(a), "Refused: " + name +
                                 " is not something a paired device may ask for: a device may read what this machine "
                                 "can see and may change nothing")
        << name;
  }
  auto empty = ask("open_session", "{}");
  EXPECT_EQ(error_text(empty),
            "Internal: open_session was asked for with arguments it does not take: missing field "
            "`connectionId`");
  Json args = Json::object();
  args.push("machine", Json(machine));
  args.push("cmd", Json("list_connections"));
  args.push("args", Json("{}x"));
  EXPECT_EQ(kind_of(on_device("ask_paired_machine", args)), "Internal");
  EXPECT_EQ(ask_ok("split_script", R"(["postgres","select 1; select 2"])").as_array().size(), 2u);
  EXPECT_EQ(write_json(ask_ok("compose_filter", R"({"kind":"postgres","rules":[]})")), "\"\"");
}

// The machine reads a question of at most 256 KiB: one larger is refused here
// with its size and that limit, not sent to draw a bare 413, and the machine
// answers the next question as before.
TEST_F(PairedMachines, AQuestionLargerThanTheMachineReadsIsRefusedHereWithItsSize) {
  machine = pair();
  const std::string around = R"({"args":["postgres",""],"cmd":"split_script"})";
  auto of_size = [&](std::size_t body) {
    return R"(["postgres",")" + std::string(body - around.size(), 'x') + R"("])";
  };
  EXPECT_EQ(ask_ok("split_script", of_size(serve::kAskBodyLimit)).as_array().size(), 1u);
  EXPECT_EQ(error_text(ask("split_script", of_size(serve::kAskBodyLimit + 1))),
            "Refused: this request is 257 KiB, larger than the 256 KiB the other machine reads in one request, so "
            "none of it was sent");
  EXPECT_EQ(error_text(ask("split_script", of_size(std::size_t{3} << 20))),
            "Refused: this request is 3072 KiB, larger than the 256 KiB the other machine reads in one request, so "
            "none of it was sent");
  EXPECT_EQ(ask_ok("split_script", R"(["postgres","select 1; select 2"])").as_array().size(), 2u);
}

// What a device reads of a machine's answer is bounded: a refusal, a greeting,
// a presence list and a pairing at 1 MiB, an answer to a question at 256 MiB.
// Each body is one JSON document padded with blanks, so only its length can
// fail it.
TEST_F(PairedMachines, AnswersLongerThanTheirBoundAreNotRead) {
  constexpr std::size_t small = std::size_t{1} << 20;
  constexpr std::size_t large = std::size_t{256} << 20;
  const std::string unread = "the answer was longer than this device reads";
  struct Case {
    const char* cmd;
    long status;
    std::size_t size;
    const char* kind;
    std::string expected;  // "ok " and the answer, or the error's kind and message; {at} is the peer
  };
  const std::vector<Case> cases = {
      {"greet_machine", 401, small, "apperror", "Refused: the peer's own refusal"},
      {"greet_machine", 401, small + 1, "apperror", "Connection: the other machine refused with 401 Unauthorized"},
      {"ask_paired_machine", 403, small + 1, "apperror", "Connection: the other machine refused with 403 Forbidden"},
      {"who_is_reading", 200, small, "list", "ok []"},
      {"who_is_reading", 200, small + 1, "list",
       "Connection: {at} answered who is there with something this application could not read: " + unread +
           " (https://{at}/who)"},
      {"pair_and_remember", 200, small + 1, "paired",
       "Connection: {at} answered a pairing this application could not read: " + unread},
      {"ask_paired_machine", 200, small + 1, "doc", R"(ok "{\"a\":1}")"},
      {"ask_paired_machine", 200, large + 1, "doc",
       "Connection: {at} answered list_sessions with something this application could not read: " + unread},
      // Not in the written form, so read into a tree: two bytes a value in the
      // text, a hundred times that in the tree.
      {"ask_paired_machine", 200, 4 * small, "many",
       "Connection: {at} answered list_sessions with something this application could not read: the answer held "
       "more values than this device reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + std::to_string(c.status) + " " + std::to_string(c.size));
    qvtest::MachinePeer peer(QV_SERVE_PY, c.status, c.size, c.kind);
    ASSERT_TRUE(peer.ready());
    PairedMachine row{MachineId{"peer-" + std::to_string(&c - cases.data())},
                      "peer",
                      peer.at(),
                      peer.fingerprint(),
                      "peer-device",
                      1};
    ASSERT_TRUE(secrets::store_secret(*device_vault, secrets::machine_key(row.id.value), secrets::SecretText("t")));
    ASSERT_TRUE(store::upsert_machine(*device_store, row));
    Json args = Json::object();
    if (std::string(c.cmd) == "pair_and_remember") {
      args.push("at", Json(peer.at()));
      args.push("fingerprint", Json(peer.fingerprint()));
      args.push("code", Json("123456"));
      args.push("name", Json("peer"));
      args.push("called", Json("laptop"));
    } else {
      args.push("machine", Json(row.id.value));
      if (std::string(c.cmd) == "ask_paired_machine") {
        args.push("cmd", Json("list_sessions"));
        args.push("args", Json("[]"));
      }
    }
    auto a = on_device(c.cmd, std::move(args));
    std::string got = a.kind == shell::CallAnswer::Kind::Ok ? "ok " + write_json(a.value) : error_text(a);
    std::string expected = c.expected;
    for (auto p = expected.find("{at}"); p != std::string::npos; p = expected.find("{at}"))
      expected.replace(p, 4, peer.at());
    EXPECT_EQ(got, expected);
  }
}

TEST_F(PairedMachines, AReadingWithoutItsChunksOrOutcomeIsNotHandedOn) {
  // A window takes the chunks and the outcome of a reading; without them it
  // would show a reading that ended well with nothing in it. Each body comes
  // as written and, padded with blanks, in a form that is read into a tree.
  const std::string unreadable = "Connection: {at} answered read_rows with something this application could not read: ";
  struct Case {
    const char* kind;
    std::size_t size;  // the body's own length: the peer pads it up to the size it is given
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"reading", 56, R"(ok "{\"chunks\":[{\"a\":[1,\"]\"]},{\"b\":{}}],\"outcome\":{\"rows\":1}}")"},
      {"reading-no-outcome", 20, unreadable + "missing field `outcome`"},
      {"reading-text-chunks", 38, unreadable + "invalid type for `chunks`, expected a list of objects"},
      {"reading-number-chunk", 43, unreadable + "invalid type for `chunks`, expected a list of objects"},
      {"reading-null-outcome", 28, unreadable + "invalid type for `outcome`, expected an object"},
      {"reading-null", 4, unreadable + "expected a reading as an object"},
      // A page draws each row of a chunk as a list of texts or nulls.
      {"reading-rows", 82,
       R"(ok "{\"chunks\":[{\"data\":{\"columns\":[{}],\"rows\":[[\"a\",null],[]]},\"x\":[1]}],\"outcome\":{}}")"},
      {"reading-number-row", 62, unreadable + "invalid type for `rows`, expected a list of lists of texts or nulls"},
      {"reading-number-cell", 68, unreadable + "invalid type for `rows`, expected a list of lists of texts or nulls"},
      {"reading-text-rows", 63, unreadable + "invalid type for `rows`, expected a list of lists of texts or nulls"},
      {"reading-object-columns", 69, unreadable + "invalid type for `columns`, expected a list or null"},
  };
  int n = 0;
  for (const auto& [kind, size, expected_text] : cases) {
    for (std::size_t padding : {std::size_t{0}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(kind) + " padded by " + std::to_string(padding));
      qvtest::MachinePeer peer(QV_SERVE_PY, 200, size + padding, kind);
      ASSERT_TRUE(peer.ready());
      PairedMachine row{
          MachineId{"reader-" + std::to_string(n++)}, "peer", peer.at(), peer.fingerprint(), "peer-device", 1};
      ASSERT_TRUE(secrets::store_secret(*device_vault, secrets::machine_key(row.id.value), secrets::SecretText("t")));
      ASSERT_TRUE(store::upsert_machine(*device_store, row));
      Json args = Json::object();
      args.push("machine", Json(row.id.value));
      args.push("cmd", Json("read_rows"));
      args.push("args", Json("{}"));
      auto a = on_device("ask_paired_machine", std::move(args));
      std::string got = a.kind == shell::CallAnswer::Kind::Ok ? "ok " + write_json(a.value) : error_text(a);
      std::string expected = expected_text;
      for (auto p = expected.find("{at}"); p != std::string::npos; p = expected.find("{at}"))
        expected.replace(p, 4, peer.at());
      EXPECT_EQ(got, expected);
    }
  }
}

// A machine that sends a second answer after the one asked for, on the
// connection it answered on: the next question is answered by its own
// answer, not by the one sent after, since every question dials afresh.
TEST_F(PairedMachines, AnAnswerNobodyAskedForIsNotTheNextQuestionsAnswer) {
  qvtest::MachinePeer peer(QV_SERVE_PY, 200, 0, "twice");
  ASSERT_TRUE(peer.ready());
  PairedMachine row{MachineId{"twice"}, "peer", peer.at(), peer.fingerprint(), "peer-device", 1};
  ASSERT_TRUE(secrets::store_secret(*device_vault, secrets::machine_key(row.id.value), secrets::SecretText("t")));
  ASSERT_TRUE(store::upsert_machine(*device_store, row));
  // The peer is told to send its second answer over a client of the test's
  // own, and says when it has.
  auto aside = serve::build_pinned_client(peer.fingerprint());
  ASSERT_TRUE(aside.ok());
  for (const char* expected : {R"("{\"n\":1}")", R"("{\"n\":2}")", R"("{\"n\":3}")"}) {
    Json args = Json::object();
    args.push("machine", Json(row.id.value));
    args.push("cmd", Json("list_sessions"));
    args.push("args", Json("[]"));
    auto a = on_device("ask_paired_machine", std::move(args));
    EXPECT_EQ(a.kind == shell::CallAnswer::Kind::Ok ? write_json(a.value) : error_text(a), expected);
    auto sent = aside->send(peer.at(), serve::DialRequest{"GET", "/stale", {}, {}});
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent->body, "sent");
  }
}

// ---- readers as tables ---------------------------------------------------------------------------------

TEST(DeviceArguments, ObjectAndPositionalFormsReadAlikeAndFaultsAreNamed) {
  struct Case {
    const char* op;
    const char* args;
    const char* reason;  // empty: reads
  };
  const Case cases[] = {
      {"tree_children", R"({"sessionId":"s","path":["public"],"extra":1})", ""},
      {"tree_children", R"(["s",["public"]])", ""},
      {"tree_children", R"(["s"])", "invalid length 1, expected struct AtPath with 2 elements"},
      {"tree_children", R"(["s",["public"],3])", "invalid length 3, expected fewer elements in array"},
      {"tree_children", R"({"path":[]})", "missing field `sessionId`"},
      {"tree_children", "null", "invalid type: null, expected struct AtPath"},
      {"schema_outline", R"({"sessionId":"s"})", ""},
      {"schema_outline", R"({"sessionId":"s","warm":null})", ""},
      {"schema_outline", R"(["s"])", "invalid length 1, expected struct Outline with 2 elements"},
      {"search_catalog", R"({"sessionId":"s","needle":"x","limit":0})", ""},
      {"search_catalog", R"({"sessionId":"s","needle":"x","limit":-1})", "invalid value: integer `-1`, expected u32"},
      {"search_catalog", R"({"sessionId":"s","needle":"x","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"search_catalog", R"({"sessionId":"s","needle":"x","limit":10.5})",
       "invalid type: floating point `10.5`, expected u32"},
      {"search_catalog", R"({"sessionId":"s","limit":1})", "missing field `needle`"},
      {"read_rows", R"({"sessionId":"s1","requestId":"r1","sql":"select 1","wanted":{"offset":0},"extra":true})", ""},
      {"read_rows", R"({"sessionId":"s1","requestId":"r1","sql":"select 1"})", "missing field `wanted`"},
      {"read_rows", R"({"sessionId":"s1","requestId":2,"sql":3,"wanted":{"offset":0}})",
       "invalid type: integer `2`, expected a string"},
      {"read_rows", R"(["s1","r1","select 1",{"offset":0}])", ""},
      {"read_rows", R"(["s1","r1","select 1"])", "invalid length 3, expected struct Running with 4 elements"},
      {"read_rows", R"({"sessionId":"s","requestId":"r","sql":"x","wanted":{"offset":4294967295}})", ""},
      {"read_rows", R"({"sessionId":"s","requestId":"r","sql":"x","wanted":{"offset":1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {"statement_at", R"({"kind":"postgres","sql":"select 1","caret":3,"extra":[1,2]})", ""},
      {"statement_parameters", R"(["select 1"])", ""},
      {"statement_parameters", R"(["select 1","redis"])", ""},
      {"statement_parameters", R"({"sql":"select 1","kind":"redis"})", ""},
      {"statement_parameters", R"(["select 1","x"])",
       "unknown variant `x`, expected one of `postgres`, `sqlite`, `mysql`, `mssql`, `cassandra`, `redis`, `mongo`, "
       "`duckdb`, `clickhouse`, `odbc`, `flightsql`, `trino`, `elasticsearch`, `hana`, `snowflake`, `oracle`"},
      {"statement_parameters", R"(["select 1","redis",3])", "invalid length 3, expected fewer elements in array"},
      {"statement_parameters", "{}", "missing field `sql`"},
      {"format_sql", "{}", "missing field `kind`"},
      {"statement_at", R"({"kind":"postgres","sql":"x","caret":-1})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    const auto* record = device::record_of(c.op);
    ASSERT_NE(record, nullptr) << c.op;
    auto read = device::read_record(*record, parse_json(c.args).value());
    if (*c.reason == '\0') EXPECT_TRUE(read) << c.op << " " << c.args << ": " << (read ? "" : read.error());
    else EXPECT_EQ(read ? std::string("(read)") : read.error(), c.reason) << c.op << " " << c.args;
  }
}

TEST(MachineRefusals, OnlyAnAppErrorIsBelievedAndEverythingElseIsTheStatus) {
  struct Case {
    long status;
    const char* body;
    const char* wire;  // the error read back, in its wire form
  };
  const char* fallback401 =
      R"({"data":{"message":"the other machine refused with 401 Unauthorized","retriable":false},"kind":"Connection"})";
  const Case cases[] = {
      {403, R"({"kind":"Refused","data":{"message":"no"}})", R"({"data":{"message":"no"},"kind":"Refused"})"},
      {400, R"({"data":{"message":"x","sqlstate":"42P01","position":15},"kind":"Query"})",
       R"({"data":{"message":"x","position":15,"sqlstate":"42P01"},"kind":"Query"})"},
      {400, R"({"kind":"Cancelled"})", R"({"kind":"Cancelled"})"},
      {400, R"({"kind":"Cancelled","data":null})", R"({"kind":"Cancelled"})"},
      {401, R"({"kind":"Cancelled","data":{}})", fallback401},
      {401, R"({"kind":"Query","data":{"message":"x","position":-1}})", fallback401},
      {401, R"({"kind":"Query","data":{"message":"x","position":1.5}})", fallback401},
      {401, R"({"kind":"Connection","data":{"message":"x"}})", fallback401},
      {400, R"({"kind":"Tunnel","data":{"message":"x","hint":1},"extra":[1,2]})",
       R"({"data":{"message":"x"},"kind":"Tunnel"})"},
      {401, R"({"kind":"Tunnel","data":{"message":"x","message":"y"}})", fallback401},
      {401, R"({"kind":"Tunnel","kind":"Tunnel","data":{"message":"x"}})", fallback401},
      {401, R"({"kind":"refused","data":{"message":"x"}})", fallback401},
      {400, R"({"kind":"NoFile","data":{"folder":true}})", R"({"data":{"folder":true},"kind":"NoFile"})"},
      {401, R"({"kind":"NoFile","data":{"folder":"yes"}})", fallback401},
      {401, R"({"refused":"unknown"})", fallback401},
      {401, "{\"kind\":\"Tunnel\",\"data\":{\"message\":\"x\"}} {}", fallback401},
      {400, "{\"kind\":\"Tunnel\",\"data\":{\"message\":\"x\"}}\n\n", R"({"data":{"message":"x"},"kind":"Tunnel"})"},
      {400, R"(["Cancelled",null])", R"({"kind":"Cancelled"})"},
      {400, R"({"kind":{"Tunnel":null},"data":{"message":"x"}})", R"({"data":{"message":"x"},"kind":"Tunnel"})"},
  };
  for (const auto& c : cases) {
    AppError e = serve::read_refusal(c.status, c.body);
    EXPECT_EQ(write_json(sorted_document(to_json(e))), c.wire) << c.body;
  }
  EXPECT_EQ(serve::reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(serve::reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(serve::reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(serve::reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(serve::reason_phrase(419), "<unknown status code>");
}

TEST(HostKeyVerdicts, ReadInBothFormsOrFallBack) {
  auto verdict = [](const std::string& v) {
    return serve::read_app_error(R"({"kind":"HostKey","data":{"message":"m","verdict":)" + v + "}}");
  };
  EXPECT_TRUE(verdict(R"({"state":"changed"})"));
  EXPECT_TRUE(verdict(R"({"state":"trusted","line":3})"));
  EXPECT_FALSE(verdict(R"({"state":"downgraded","known":"ssh-ed25519"})"));
  EXPECT_FALSE(verdict(R"({"line":3})"));
  EXPECT_FALSE(verdict(R"({"state":"Unknown","fingerprint":"f","algorithm":"a"})"));
  EXPECT_TRUE(verdict(R"(["unknown","f","a"])"));
  EXPECT_TRUE(verdict(R"(["changed",null])"));
}

TEST(PresenceList, WrittenByteForByteAndReadStrictly) {
  std::vector<serve::Someone> list{{std::nullopt, {"orders"}}, {std::string("laptop"), {}}};
  EXPECT_EQ(serve::write_presence_list(list), R"([{"name":null,"open":["orders"]},{"name":"laptop","open":[]}])");
  EXPECT_EQ(serve::write_presence_list({}), "[]");
  EXPECT_EQ(serve::write_presence_list({{std::string("a\"\\\n\x01\x7f/é"), {}}}),
            "[{\"name\":\"a\\\"\\\\\\n\\u0001\x7f/é\",\"open\":[]}]");
  struct Case {
    const char* body;
    bool reads;
  };
  const Case cases[] = {
      {"[]", true},
      {R"([{"open":["orders"]}])", true},
      {R"([{"name":"laptop"}])", false},
      {R"([{"name":"laptop","open":[],"since":1}])", true},
      {R"([{"name":"a","name":"b","open":[]}])", false},
      {R"([["laptop",["orders"]]])", true},
      {" [ ]\n", true},
      {"[] []", false},
      {"", false},
      {"\xEF\xBB\xBF[]", false},
      {R"([{"name":1,"open":[]}])", false},
      {R"([{"open":null}])", false},
      {"[null]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(serve::read_presence_list(c.body)), c.reads) << c.body;
}

TEST(PairingReply, ReadsEitherFormOnly) {
  auto read = [](std::string_view body) { return read_paired(secrets::SecretText(body)); };
  auto object = read(R"({"token":"t\u0031","id":"i","x":1})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->first, "i");
  EXPECT_EQ(object->second.view(), "t1");
  auto list = read(R"(["i","t"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->first, "i");
  EXPECT_EQ(list->second.view(), "t");
  EXPECT_FALSE(read(R"(["i"])"));
  EXPECT_FALSE(read(R"(["i","t","u"])"));
  EXPECT_FALSE(read(R"({"id":"i"})"));
  EXPECT_FALSE(read(R"({"id":"i","id":"j","token":"t"})"));
  // A "token" inside another member, before or after the reply's own, is not
  // the one kept.
  for (std::string_view body : {R"({"x":{"token":"decoy"},"id":"i","token":"t"})",
                                R"({"x":[{"a":{"token":"d1"}},{"token":"d2"}],"token":"t","id":"i"})",
                                R"({"id":"i","token":"t","x":{"token":"decoy"}})"}) {
    auto nested = read(body);
    ASSERT_TRUE(nested) << body;
    EXPECT_EQ(nested->second.view(), "t") << body;
  }
  EXPECT_FALSE(read(R"({"id":"i","x":{"token":"decoy"}})"));
}

TEST(QuestionDocument, KeysSortedAndDepthBounded) {
  EXPECT_EQ(write_json(read_document(R"({"b":1,"a":{"d":2,"c":3}})").value()), R"({"a":{"c":3,"d":2},"b":1})");
  EXPECT_EQ(write_json(read_document(R"({"a":1,"a":2})").value()), R"({"a":2})");
  EXPECT_EQ(write_json(read_document("1.0").value()), "1.0");
  EXPECT_TRUE(read_document(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(read_document(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(read_document(""));
  EXPECT_FALSE(read_document("{}x"));
}

}  // namespace

namespace {

TEST_F(PairedMachines, ADeviceSessionOnAFileEngineReachesNoOtherFile) {
  machine = pair();
  ok("allow_device_to_write", R"({"device":")" + device_id() + R"(","allowed":true})");
  const std::string s = ask_ok("open_session", "[\"" + connection + "\"]").find("id")->as_string();
  ASSERT_EQ(ask_ok("list_sessions", "[]").as_array().size(), 1u);
  // Another database file on this machine, empty, as VACUUM INTO would fill it.
  const std::string elsewhere = (folder / "elsewhere.sqlite").string();
  std::ofstream(elsewhere).flush();
  for (std::string sql : {"attach database '" + elsewhere + "' as other", "vacuum into '" + elsewhere + "'",
                          std::string("detach database main"), std::string("select load_extension('x')")}) {
    const std::string r = ask_ok("begin_query", "[\"" + s + "\"]").as_string();
    Json args = Json::object();
    args.push("sessionId", Json(s));
    args.push("requestId", Json(r));
    args.push("sql", Json(sql));
    args.push("wanted", parse_json(R"({"offset":0})").value());
    auto a = ask("read_rows", write_json(args));
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Error) << sql << ": " << write_json(a.value);
  }
  EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u) << "nothing was written to the other file";
  // The same statement from this machine's own window is the person's to run.
  std::string own = open_session(connection);
  EXPECT_TRUE(run_to_end(own, "attach database '" + elsewhere + "' as other"));
}

}  // namespace

namespace {

TEST_F(PairedMachines, AGlimpseTellsANothingListeningFromAnAnswerThatIsNotThisApplications) {
  // Nothing listens: the only retriable failure.
  qvtest::ClosedPort closed;
  Json args = Json::object();
  args.push("at", Json("127.0.0.1:" + std::to_string(closed.port)));
  auto refused = on_device("look_at_machine", args);
  EXPECT_EQ(kind_of(refused), "Connection");
  EXPECT_EQ(message_of(refused).rfind("127.0.0.1:" + std::to_string(closed.port) + " did not answer: ", 0), 0u)
      << message_of(refused);
  EXPECT_TRUE(refused.value.find("data")->find("retriable")->as_bool());

  // A listener that speaks plain HTTP answers, but not as a machine this application reads.
  std::uint16_t port = 0;
  int fd = qvtest::listen_loopback(port);
  // Two connections come: the look's probe of the port, then its handshake.
  std::thread plain([fd] {
    for (int i = 0; i < 2; ++i) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
      (void)::write(c, reply, sizeof reply - 1);
      ::shutdown(c, SHUT_WR);
      char buf[512];
      while (::read(c, buf, sizeof buf) > 0) {
      }
      ::close(c);
    }
  });
  Json plain_args = Json::object();
  plain_args.push("at", Json("127.0.0.1:" + std::to_string(port)));
  auto answered = on_device("look_at_machine", plain_args);
  plain.join();
  ::close(fd);
  EXPECT_NE(message_of(answered).find(" answered, but not as a machine this application can read: "), std::string::npos)
      << message_of(answered);
  EXPECT_FALSE(answered.value.find("data")->find("retriable")->as_bool());
}

}  // namespace
