// save_connection, list_connections, delete_connection, create_database and
// key_needs_passphrase through the dispatcher.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "qv/driver/driver.h"
#include "qv/store/sqlite.h"
#include "query_fixture.h"
#include "test_connection.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

// A SQLite row of the driver table whose create_file only records the path.
struct RecordingFileDriver final : driver::DatabaseDriver {
  mutable std::vector<std::string> made;
  DbKind kind() const override { return DbKind::Sqlite; }
  Capabilities kind_capabilities() const override { return {}; }
  driver::Answer<std::unique_ptr<driver::DriverConnection>> open_connection(
      const driver::ConnectRequest&, std::optional<driver::Transport>) const override {
    co_return err(AppError::internal("not here"));
  }
  driver::Answer<void> create_file(std::string path) const override {
    made.push_back(path);
    co_return driver::Done{};
  }
};

struct ConnectionCommands : ThemeTest {
  std::shared_ptr<RecordingFileDriver> files = std::make_shared<RecordingFileDriver>();
  void install_drivers() override { drivers->install(files); }

  // A PostgreSQL draft with `fields` (",key":value,...) put in place of the defaults.
  static std::string draft(const std::string& fields, const std::string& secrets = "{}") {
    Json d = *parse_json(R"({"name":"n","kind":"postgres","host":"db","port":5432,"database":"app","username":"u",)"
                         R"("production":false,"colour":"","access":"readWrite","shareOneConnection":false,)"
                         R"("projectId":"default","noHistory":false})");
    auto extra = parse_json("{" + (fields.empty() ? std::string() : fields.substr(1)) + "}");
    for (auto& [k, v] : extra->as_object()) d.set(k, v);
    Json args = Json::object();
    args.push("draft", std::move(d));
    args.push("secrets", *parse_json(secrets));
    return write_json(args);
  }
  static std::string with_id(const std::string& id, const std::string& fields) {
    return R"(,"id":")" + id + "\"" + fields;
  }
  std::string save_new(const std::string& fields, const std::string& secrets = "{}") {
    auto saved = parse_json(ok("save_connection", draft(fields, secrets)));
    return saved && saved->find("id") ? saved->find("id")->as_string() : std::string();
  }
};

const std::string kPasswordTunnel =
    R"(,"tunnel":{"host":"jump","port":22,"username":"j","auth":{"method":"password"}})";
const std::string kKeyTunnel =
    R"(,"tunnel":{"host":"jump","port":22,"username":"j","auth":{"method":"keyFile","data":{"path":"/k"}}})";

TEST_F(ConnectionCommands, SaveListReopenAndDelete) {
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
  std::string id = save_new("", R"({"password":"pw"})");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(sink.take(), (decltype(sink.events){{"connections-changed", "null"}}));
  EXPECT_EQ(memory->get("conn:" + id), "pw");
  // The answer is the whole configuration in its wire order, tls off by default.
  auto listed = *parse_json(ok("list_connections", "{}"));
  ASSERT_EQ(listed.as_array().size(), 1u);
  std::string keys;
  for (const auto& [k, v] : listed.as_array()[0].as_object()) keys += k + " ";
  EXPECT_EQ(keys,
            "id name kind host port database username production colour access shareOneConnection projectId "
            "noHistory tunnel hostKey tls ");
  EXPECT_EQ(write_json(*listed.as_array()[0].find("tls")), R"({"mode":"off"})");

  // Saved again with its id: the same row, the password kept (null) or replaced by "".
  ok("save_connection", draft(with_id(id, R"(,"name":"renamed")"), R"({"password":null})"));
  EXPECT_EQ(memory->get("conn:" + id), "pw");
  ok("save_connection", draft(with_id(id, ""), R"({"password":""})"));
  EXPECT_EQ(memory->get("conn:" + id), "");
  EXPECT_EQ(parse_json(ok("list_connections", "{}"))->as_array().size(), 1u);
  sink.take();
  memory->take_log();

  EXPECT_EQ(ok("delete_connection", R"({"connectionId":")" + id + "\"}"), "null");
  EXPECT_EQ(memory->take_log(),
            (std::vector<std::string>{"delete conn:" + id, "delete conn:" + id + ":sshkey",
                                      "delete conn:" + id + ":sshpass", "delete conn:" + id + ":registry"}));
  EXPECT_EQ(sink.take(), (decltype(sink.events){{"connections-changed", "null"}}));
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
  // Nothing left to delete: still null, still announced.
  EXPECT_EQ(ok("delete_connection", R"({"connectionId":")" + id + "\"}"), "null");
  EXPECT_EQ(sink.take().size(), 1u);
}

TEST_F(ConnectionCommands, JumpHostPasswordRule) {
  auto refused = write_json(to_json(AppError::connection("the tunnel needs a password for the jump host", false)));
  EXPECT_EQ(error("save_connection", draft(kPasswordTunnel)), refused);
  EXPECT_EQ(error("save_connection", draft(kPasswordTunnel, R"({"tunnelPassword":""})")), refused);
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
  EXPECT_TRUE(sink.take().empty());
  EXPECT_TRUE(memory->take_log().empty());

  std::string id = save_new(kPasswordTunnel, R"({"tunnelPassword":"jp"})");
  EXPECT_EQ(memory->get("conn:" + id + ":sshpass"), "jp");
  // An existing connection may leave it null and keeps the stored one; "" is refused.
  ok("save_connection", draft(with_id(id, kPasswordTunnel)));
  EXPECT_EQ(memory->get("conn:" + id + ":sshpass"), "jp");
  EXPECT_EQ(error("save_connection", draft(with_id(id, kPasswordTunnel), R"({"tunnelPassword":""})")), refused);
}

TEST_F(ConnectionCommands, SlotsFollowTheShape) {
  std::string id = save_new(kKeyTunnel, R"({"password":"p","keyPassphrase":"k"})");
  // A new connection forgets nothing.
  EXPECT_EQ(memory->take_log(), (std::vector<std::string>{"set conn:" + id, "set conn:" + id + ":sshkey"}));
  // Key file to password: the pass phrase goes, the jump password comes.
  ok("save_connection", draft(with_id(id, kPasswordTunnel), R"({"tunnelPassword":"jp"})"));
  EXPECT_EQ(memory->take_log(),
            (std::vector<std::string>{"delete conn:" + id + ":sshkey", "set conn:" + id + ":sshpass",
                                      "delete conn:" + id + ":registry"}));
  EXPECT_FALSE(memory->get("conn:" + id + ":sshkey"));
  // No tunnel any more: both tunnel slots and the registry slot are forgotten.
  ok("save_connection", draft(with_id(id, "")));
  EXPECT_EQ(memory->take_log(),
            (std::vector<std::string>{"delete conn:" + id + ":sshkey", "delete conn:" + id + ":sshpass",
                                      "delete conn:" + id + ":registry"}));
  EXPECT_EQ(memory->get("conn:" + id), "p");
}

TEST_F(ConnectionCommands, AVaultFailureUndoesANewConnectionWhole) {
  memory->refuse = "the platform store refused";
  auto refusal = write_json(to_json(AppError::secrets("the platform store refused")));
  EXPECT_EQ(error("save_connection", draft("", R"({"password":"pw"})")), refusal);
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
  auto log = memory->take_log();
  ASSERT_EQ(log.size(), 5u);  // the failed write, then the four keys forgotten
  EXPECT_EQ(log[0].rfind("set conn:", 0), 0u);
  EXPECT_EQ(log[4].substr(log[4].size() - 9), ":registry");
  // The table changed (and changed back): the windows are told.
  EXPECT_EQ(sink.take().size(), 1u);

  // An existing connection keeps its row and the slots settled before.
  memory->refuse.reset();
  std::string id = save_new("", R"({"password":"pw"})");
  memory->refuse = "the platform store refused";
  EXPECT_EQ(error("save_connection", draft(with_id(id, R"(,"name":"kept")"), R"({"password":"x"})")), refusal);
  auto listed = *parse_json(ok("list_connections", "{}"));
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("name")->as_string(), "kept");
}

TEST_F(ConnectionCommands, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string args;
    std::string window;
    std::string answer;  // an AppError, or "" for a reader refusal
  };
  const std::string sqlite =
      R"({"draft":{"name":"f","kind":"sqlite","host":"","port":0,"database":"/tmp/typed.db","username":"",)"
      R"("production":false,"colour":"","access":"readWrite","shareOneConnection":false,"projectId":"default",)"
      R"("noHistory":false},"secrets":{}})";
  std::string with_host = sqlite;
  with_host.replace(with_host.find(R"("host":"")"), 9, R"("host":"h")");
  std::string odbc = draft(R"(,"kind":"odbc","host":"","port":0,"username":"")");
  odbc.replace(odbc.find(R"("database":"app")"), 16, R"("database":"DSN=x;Uid=a; PWD =s3cret")");
  // A password typed as a URL into the database field of any kind.
  std::string url = draft("");
  url.replace(url.find(R"("database":"app")"), 16, R"("database":"postgres://u:s3cret@h/db")");
  const std::vector<Case> cases = {
      {"null colour", draft(R"(,"colour":null)"), "main", ""},
      {"typed file path from another window", sqlite, "main", app_error("Refused", shell::kNotChosenSentence)},
      {"shape rule", with_host, "connections",
       write_json(to_json(AppError::connection("this connection cannot have a host", false)))},
      {"password inside a connection string", odbc, "main",
       write_json(to_json(AppError::connection(std::string(kPasswordInConnectionString), false)))},
      {"password inside a URL", url, "main",
       write_json(to_json(AppError::connection(std::string(kPasswordInConnectionString), false)))},
      // The host field takes a whole address as well: MongoDB's and Redis's,
      // the one with no user before its password too.
      {"password inside a URL typed as the host",
       draft(R"(,"kind":"mongo","host":"mongodb://u:s3cret@h","port":27017)"), "main",
       write_json(to_json(AppError::connection(std::string(kPasswordInConnectionString), false)))},
      {"password without a user inside a URL typed as the host",
       draft(R"(,"kind":"redis","host":"redis://:s3cret@h","port":6379,"database":"0","username":"")"), "main",
       write_json(to_json(AppError::connection(std::string(kPasswordInConnectionString), false)))},
  };
  for (const auto& c : cases) {
    Answer a = call("save_connection", c.args, c.window);
    if (c.answer.empty()) {
      EXPECT_EQ(a.kind, Answer::Kind::Refusal) << c.what;
    } else {
      EXPECT_EQ(write_json(a.value), c.answer) << c.what;
    }
    EXPECT_TRUE(sink.take().empty()) << c.what;
  }
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
  EXPECT_TRUE(memory->take_log().empty());
  // The typed path is accepted from the connection form, and from elsewhere once chosen.
  ok("save_connection", sqlite, "connections");
  chosen.remember("/tmp/typed.db");
  ok("save_connection", sqlite, "main");
  EXPECT_EQ(parse_json(ok("list_connections", "{}"))->as_array().size(), 2u);
}

TEST_F(ConnectionCommands, DeleteClosesTheConnectionsSessions) {
  std::string id = save_new("");
  auto script = std::make_shared<FakeConnScript>();
  insert_fake_session(*sessions, "s1", id, script);
  insert_fake_session(*sessions, "s2", id, script);
  insert_fake_session(*sessions, "other", "another-connection", script);
  sink.take();
  EXPECT_EQ(ok("delete_connection", R"({"connectionId":")" + id + "\"}"), "null");
  EXPECT_EQ(sink.take(), (decltype(sink.events){{"connections-changed", "null"}, {"sessions-changed", "null"}}));
  EXPECT_EQ(script->count("close"), 2);
  auto left = sessions->lock_sessions();
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)->size(), 1u);
  EXPECT_TRUE((*left)->count("other"));
}

TEST_F(ConnectionCommands, DeleteWithALockedVaultKeepsTheRow) {
  std::string id = save_new("");
  memory->refuse = "locked";
  sink.take();
  EXPECT_EQ(error("delete_connection", R"({"connectionId":")" + id + "\"}"),
            write_json(to_json(AppError::secrets("locked"))));
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(parse_json(ok("list_connections", "{}"))->as_array().size(), 1u);
}

// Where no secret store exists at all (no platform store and no vault file
// made yet), nothing can be held, so a delete goes on; a vault that exists
// but is locked may hold a secret under any kind (an earlier shape may have
// left one), so it refuses, marked locked.
TEST_F(ConnectionCommands, DeleteGoesOnWhereNoSecretStoreExistsAndALockedVaultRefuses) {
  commands::testing::NoSessionBus no_bus;
  const std::string no_bus_reason = "the platform secret store is unavailable: there is no session bus";
  auto locked = [](const std::string& reason) {
    return R"({"kind":"Secrets","data":{"message":"secrets are locked: )" + reason + R"(","locked":true}})";
  };
  struct Case {
    const char* what;
    secrets::SecretStorePreference preference;
    bool vault_made;  // in an earlier run
    const char* kind;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"no Secret Service, no vault", secrets::SecretStorePreference::PlatformStore, false, "postgres", "null"},
      {"the file chosen, none made yet", secrets::SecretStorePreference::EncryptedFile, false, "postgres", "null"},
      {"no Secret Service, a vault made before", secrets::SecretStorePreference::PlatformStore, true, "sqlite",
       locked(no_bus_reason)},
      {"the file chosen and made", secrets::SecretStorePreference::EncryptedFile, true, "sqlite",
       locked(secrets::kReasonFileChosen)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "delete-" + std::to_string(++n);
    auto data = folder / id;
    std::filesystem::create_directories(data);
    if (c.vault_made) {
      auto before = secrets::SecretsHandle::start(secrets::SecretStorePreference::EncryptedFile, data);
      ASSERT_TRUE(secrets::unlock_secrets(before, secrets::SecretText("master"), secrets::VaultCosts{64, 1, 1}).ok());
    }
    {
      const std::string address = std::string(c.kind) == "sqlite" ? "'', 0, '/tmp/x.db', ''" : "'h', 5432, 'db', 'u'";
      auto g = store->lock();
      ASSERT_TRUE(g->exec("INSERT INTO connections (id, name, kind, host, port, dbname, username, production) "
                          "VALUES ('" +
                          id + "', 'n', '" + c.kind + "', " + address + ", 0)")
                      .ok());
    }
    // The program as it starts on that machine.
    auto vault = secrets::SecretsHandle::start(c.preference, data);
    Dispatcher started{runtime};
    register_connections(started, ConnectionServices{runtime, store, vault, sessions, chosen, sink, nullptr});
    std::promise<Answer> p;
    auto f = p.get_future();
    started.call(shell::CallContext{"main", "delete_connection"}, *parse_json(R"({"connectionId":")" + id + "\"}"), {},
                 [&](Answer a) { p.set_value(std::move(a)); });
    Answer a = f.get();
    EXPECT_EQ(write_json(a.value), c.answer);
    const bool deleted = c.answer == "null";
    EXPECT_EQ(a.kind, deleted ? Answer::Kind::Ok : Answer::Kind::Error);
    EXPECT_EQ(ok("list_connections", "{}").find(id) == std::string::npos, deleted);
    EXPECT_EQ(sink.take().size(), deleted ? 1u : 0u);
    // Nothing was made on the way: no vault where there was none.
    EXPECT_EQ(std::filesystem::exists(data / "secrets.bin"), c.vault_made);
  }
}

// Once the delete has found the vault open it goes to its end: a lock that
// comes while the sessions close (the person's, or the idle one) does not
// refuse it after the sessions are gone, and the secrets are forgotten from
// the store the delete found open.
TEST_F(ConnectionCommands, ALockWhileTheSessionsCloseDoesNotStopTheDeleteHalfway) {
  const secrets::VaultCosts cheap{64, 1, 1};
  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), cheap).ok());
  std::string id = save_new("", R"({"password":"pw"})");
  {
    auto kept = secrets::read_secret(*vault, "conn:" + id);
    ASSERT_TRUE(kept.ok() && kept->has_value());
  }
  auto script = std::make_shared<FakeConnScript>();
  script->on_close = [this] { secrets::lock_secrets(*vault); };
  insert_fake_session(*sessions, "s1", id, script);
  sink.take();
  EXPECT_EQ(ok("delete_connection", R"({"connectionId":")" + id + "\"}"), "null");
  EXPECT_EQ(script->count("close"), 1);
  EXPECT_EQ(sink.take(), (decltype(sink.events){{"connections-changed", "null"}, {"sessions-changed", "null"}}));
  EXPECT_EQ(ok("list_connections", "{}"), "[]");
  // The person's lock holds, and the file no longer has the password.
  EXPECT_EQ(secrets::secret_store_info(*vault).kind, secrets::SecretStoreKind::Locked);
  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), cheap).ok());
  auto gone = secrets::read_secret(*vault, "conn:" + id);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

// Where no secret store exists at all, a save of an existing connection goes
// on: the slots its shape does not use can hold nothing, so there is nothing
// to forget. What truly needs the vault (a typed password) still asks for it,
// marked locked, and so does forgetting where a vault exists but is locked.
TEST_F(ConnectionCommands, SavingWithNoSecretStoreGoesOnWhereNothingNeedsTheVault) {
  commands::testing::NoSessionBus no_bus;
  const std::string no_bus_reason = "the platform secret store is unavailable: there is no session bus";
  auto locked = [](const std::string& reason) {
    return R"({"kind":"Secrets","data":{"message":"secrets are locked: )" + reason + R"(","locked":true}})";
  };
  const std::string sqlite = R"(,"kind":"sqlite","host":"","port":0,"database":"/tmp/x.db","username":"")";
  const auto platform = secrets::SecretStorePreference::PlatformStore;
  const auto file = secrets::SecretStorePreference::EncryptedFile;
  struct Case {
    const char* what;
    secrets::SecretStorePreference preference;
    bool vault_made;  // in an earlier run
    std::string fields;
    const char* secrets;
    std::string refusal;  // empty: saved
  };
  const std::vector<Case> cases = {
      {"no Secret Service, no vault: a SQLite connection renamed", platform, false, sqlite, "{}", ""},
      {"the file chosen, none made yet: a PostgreSQL connection renamed", file, false, "", R"({"password":null})", ""},
      {"no Secret Service, no vault: a password typed", platform, false, "", R"({"password":"pw"})",
       locked(no_bus_reason)},
      {"the file chosen and made: a SQLite connection renamed", file, true, sqlite, "{}",
       locked(secrets::kReasonFileChosen)},
      {"the file chosen and made: a password typed", file, true, "", R"({"password":"pw"})",
       locked(secrets::kReasonFileChosen)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto data = folder / ("save-" + std::to_string(++n));
    std::filesystem::create_directories(data);
    if (c.vault_made) {
      auto before = secrets::SecretsHandle::start(file, data);
      ASSERT_TRUE(secrets::unlock_secrets(before, secrets::SecretText("master"), secrets::VaultCosts{64, 1, 1}).ok());
    }
    // The program as it starts on that machine.
    auto vault = secrets::SecretsHandle::start(c.preference, data);
    Dispatcher started{runtime};
    register_connections(started, ConnectionServices{runtime, store, vault, sessions, chosen, sink, nullptr});
    auto run = [&](const std::string& args) {
      std::promise<Answer> p;
      auto f = p.get_future();
      started.call(shell::CallContext{"connections", "save_connection"}, *parse_json(args), {},
                   [&](Answer a) { p.set_value(std::move(a)); });
      return f.get();
    };
    // A new connection asks nothing of the vault.
    Answer made = run(draft(c.fields));
    ASSERT_EQ(made.kind, Answer::Kind::Ok) << write_json(made.value);
    const std::string id = made.value.find("id")->as_string();

    Answer a = run(draft(with_id(id, c.fields + R"(,"name":"renamed")"), c.secrets));
    if (c.refusal.empty()) {
      EXPECT_EQ(a.kind, Answer::Kind::Ok) << write_json(a.value);
      EXPECT_EQ(a.value.find("name") ? a.value.find("name")->as_string() : "", "renamed");
    } else {
      EXPECT_EQ(a.kind, Answer::Kind::Error);
      EXPECT_EQ(write_json(a.value), c.refusal);
    }
    // The row is written either way: an existing connection keeps it as saved.
    std::string name;
    const Json listed = *parse_json(ok("list_connections", "{}"));
    for (const auto& row : listed.as_array())
      if (row.find("id")->as_string() == id) name = row.find("name")->as_string();
    EXPECT_EQ(name, "renamed");
    // Nothing was made on the way: no vault where there was none.
    EXPECT_EQ(std::filesystem::exists(data / "secrets.bin"), c.vault_made);
  }
}

// Over a real SQLite session: what a refused delete would undo is the
// person's own work.
struct DeleteOverAnOpenSession : query_testing::StatementCommands {
  std::string state_of(const std::string& session) {
    auto a = call("tx_status", R"({"sessionId":")" + session + "\"}");
    const Json* state = a.kind == shell::CallAnswer::Kind::Ok ? a.value.find("state") : nullptr;
    return state && state->is_string() ? state->as_string() : "(" + write_json(a.value) + ")";
  }
};

// A locked vault refuses the delete before anything is undone: the session
// stays open with its transaction and the write made in it, and the row
// stays. Opened again, the vault lets the delete close the session and go on.
TEST_F(DeleteOverAnOpenSession, ALockedVaultLeavesTheSessionItsTransactionAndTheRow) {
  const std::string path = (folder / "kept.sqlite").string();
  chosen->remember(path);
  ok("create_database", R"({"path":")" + path + "\"}");
  const std::string id = save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
  const std::string session = open_session(id);
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "create table t (v text)"));
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
  ASSERT_TRUE(run_to_end(session, "insert into t values ('unsaved')"));
  // A file vault made in place of the platform store, then locked from the settings window.
  const secrets::VaultCosts cheap{64, 1, 1};
  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), cheap).ok());
  secrets::lock_secrets(*vault);
  const std::size_t told = events.count("sessions-changed");

  auto refused = call("delete_connection", R"({"connectionId":")" + id + "\"}");
  EXPECT_EQ(refused.kind, shell::CallAnswer::Kind::Error);
  EXPECT_EQ(
      write_json(refused.value),
      R"({"kind":"Secrets","data":{"message":"secrets are locked: the secrets were locked from the settings window","locked":true}})");
  EXPECT_EQ(state_of(session), "open");
  EXPECT_EQ(first_cell(session, "select group_concat(v) from t"), "unsaved");
  EXPECT_NE(write_json(ok("list_connections", "{}")).find(id), std::string::npos);
  EXPECT_EQ(events.count("sessions-changed"), told);

  ASSERT_TRUE(secrets::unlock_secrets(*vault, secrets::SecretText("master"), cheap).ok());
  EXPECT_EQ(write_json(ok("delete_connection", R"({"connectionId":")" + id + "\"}")), "null");
  EXPECT_NE(state_of(session), "open");
  EXPECT_EQ(write_json(ok("list_connections", "{}")), "[]");
  EXPECT_EQ(events.count("sessions-changed"), told + 1);
  // Closing the session ended its transaction: the file holds the table alone.
  auto db = store::sql::Db::open(path);
  ASSERT_TRUE(db);
  auto st = db->prepare("select count(*) from t");
  ASSERT_TRUE(st);
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  auto left = st->integer(0);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 0);
}

TEST_F(ConnectionCommands, CreateDatabaseOnlyAtAChosenPath) {
  EXPECT_EQ(error("create_database", R"({"path":"/tmp/new.db"})", "connections"),
            app_error("Refused", shell::kNotChosenSentence));
  EXPECT_TRUE(files->made.empty());
  chosen.remember("/tmp/new.db");
  EXPECT_EQ(ok("create_database", R"({"path":"/tmp/new.db"})"), "null");
  EXPECT_EQ(files->made, std::vector<std::string>{"/tmp/new.db"});
}

TEST_F(ConnectionCommands, KeyNeedsPassphraseAnswersABooleanAndNeverThePath) {
  auto plain = folder / "plain";
  auto locked = folder / "locked";
  std::string mk = "ssh-keygen -q -t ed25519 -N '' -f " + plain.string() +
                   " && ssh-keygen -q -t ed25519 -N phrase -f " + locked.string();
  if (std::system(mk.c_str()) != 0) GTEST_SKIP() << "ssh-keygen is not available";
  EXPECT_EQ(ok("key_needs_passphrase", R"({"path":")" + plain.string() + "\"}"), "false");
  EXPECT_EQ(ok("key_needs_passphrase", R"({"path":")" + locked.string() + "\"}"), "true");
  std::ofstream(folder / "empty").close();
  for (auto p : {folder / "missing-key", folder / "empty", folder / "plain.pub"}) {
    Answer a = call("key_needs_passphrase", R"({"path":")" + p.string() + "\"}");
    ASSERT_EQ(a.kind, Answer::Kind::Error) << p;
    std::string text = write_json(a.value);
    EXPECT_EQ(a.value.find("kind")->as_string(), "Tunnel") << text;
    EXPECT_EQ(text.find(folder.string()), std::string::npos) << text;
    EXPECT_NE(text.find("the key file could not be read: "), std::string::npos) << text;
  }
}

}  // namespace
