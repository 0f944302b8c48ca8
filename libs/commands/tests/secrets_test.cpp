// The secret vault's commands through the dispatcher, on a real local store
// and a real encrypted file vault in a temp folder (cheap key costs).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "qv/commands/secrets.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using qv::commands::testing::app_error;
using namespace std::chrono_literals;

namespace {

constexpr secrets::VaultCosts kCheap{64, 1, 1};
const std::string kFileChosen =
    "secrets are locked: the encrypted file is the chosen store and no master password has been given yet";
const std::string kLockedByPerson = "the secrets were locked from the settings window";
const std::string kOpenFile =
    R"({"kind":"encryptedFile","vendor":"encrypted file","persistent":true,"reason":null,"vaultExists":true})";

// A failure of the vault as it travels; `locked` is the mark a page tells the
// locked vault's refusal by.
std::string secrets_error(const std::string& message, bool locked) {
  return R"({"kind":"Secrets","data":{"message":)" + write_json(Json(message)) + R"(,"locked":)" +
         (locked ? "true" : "false") + "}}";
}

// `exists`: whether the vault file is there, which tells the window whether
// the password typed will open a vault or make one.
std::string locked_info(const std::string& reason, bool exists) {
  return R"({"kind":"locked","vendor":"","persistent":false,"reason":")" + reason + R"(","vaultExists":)" +
         (exists ? "true" : "false") + "}";
}

// The theme fixture's store and dispatcher, with the secret commands on a
// handle of their own that start() makes as start-up does.
struct VaultCommands : qv::commands::testing::ThemeTest {
  std::optional<secrets::SecretsHandle> handle;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

  void SetUp() override {
    ThemeTest::SetUp();
    start(secrets::SecretStorePreference::EncryptedFile);
  }
  // A new start on the same folders; the platform store is the fixture's
  // memory store.
  void start(secrets::SecretStorePreference preference) {
    secrets::SecretsHandle::Options options;
    options.clock = [this] { return now; };
    auto mem = memory;
    options.platform_store = [mem]() -> secrets::SecretsResult<std::shared_ptr<secrets::SecretStore>> {
      return std::shared_ptr<secrets::SecretStore>(mem);
    };
    handle = secrets::SecretsHandle::start(preference, folder, 0, options);
    register_secrets(d, SecretsServices{runtime, store, *handle, kCheap, &sink});
  }

  void exec(const std::string& sql) {
    auto guard = store->lock();
    auto r = guard->exec(sql);
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << sql;
  }
  void connection(const std::string& id, const std::string& name) {
    exec("INSERT INTO connections (id, name, kind, host, port, dbname, username, production) VALUES ('" + id + "', '" +
         name + "', 'postgres', 'h', 5432, 'db', 'u', 0)");
  }
  void broker(const std::string& id, const std::string& name) {
    exec("INSERT INTO brokers (id, name, kind, virtual_host, username, production, project_id) VALUES ('" + id +
         "', '" + name + "', 'kafka', '', '', 0, 'default')");
    exec("INSERT INTO broker_endpoints VALUES ('" + id + "', 0, 'h', 9092)");
  }
  void keep(const std::string& key, const std::string& value) {
    ASSERT_TRUE(secrets::store_secret(*handle, key, secrets::SecretText(value)).ok()) << key;
  }
  std::optional<std::string> held(const std::string& key) {
    auto r = secrets::read_secret(*handle, key);
    if (!r || !r->has_value()) return std::nullopt;
    return std::string((*r)->view());
  }
};

TEST_F(VaultCommands, AFreshFileVaultIsLockedUntilTheMasterPasswordMakesTheFile) {
  EXPECT_EQ(ok("secret_store_info", "{}"), locked_info(secrets::kReasonFileChosen, false));
  // No saved rows: an empty list without asking the locked vault.
  EXPECT_EQ(ok("held_secrets", "{}"), "[]");
  connection("c1", "alpha");
  EXPECT_EQ(error("held_secrets", "{}"), secrets_error(kFileChosen, true));
  EXPECT_EQ(error("forget_secret", R"({"connectionId":"c1","slot":"databasePassword"})"),
            secrets_error(kFileChosen, true));
  EXPECT_EQ(ok("lock_secrets", "{}"), locked_info(secrets::kReasonFileChosen, false));  // the start-up reason is kept
  EXPECT_FALSE(std::filesystem::exists(folder / "secrets.bin"));

  // Making the vault takes the password typed twice; one typing, or two
  // that differ, make nothing.
  EXPECT_EQ(error("unlock_secrets", R"({"master":"correct horse"})"),
            app_error("Refused", "there is no vault yet: type the new master password a second time to make one"));
  EXPECT_EQ(error("unlock_secrets", R"({"master":"correct horse","again":"correct hrose"})"),
            app_error("Refused", "the two typings of the new master password differ, so no vault was made"));
  EXPECT_EQ(error("unlock_secrets", R"({"master":"correct horse","again":null})"),
            app_error("Refused", "there is no vault yet: type the new master password a second time to make one"));
  EXPECT_FALSE(std::filesystem::exists(folder / "secrets.bin"));
  EXPECT_EQ(ok("secret_store_info", "{}"), locked_info(secrets::kReasonFileChosen, false));
  EXPECT_EQ(ok("unlock_secrets", R"({"master":"correct horse","again":"correct horse"})"), kOpenFile);
  EXPECT_TRUE(std::filesystem::exists(folder / "secrets.bin"));
  // Once the vault exists, one typing opens it and a second is not asked for.
  EXPECT_EQ(ok("lock_secrets", "{}"), locked_info(kLockedByPerson, true));
  EXPECT_EQ(ok("unlock_secrets", R"({"master":"correct horse"})"), kOpenFile);
  EXPECT_EQ(ok("held_secrets", "{}"), "[]");
  EXPECT_EQ(ok("secret_store_info", "{}"), kOpenFile);
}

TEST_F(VaultCommands, EveryWindowIsToldWhenTheVaultOpensIsMadeOrLocks) {
  using Events = std::vector<std::pair<std::string, std::string>>;
  // Describing, and refusals of every kind, change nothing and tell nobody.
  (void)ok("secret_store_info", "{}");
  (void)error("unlock_secrets", R"({"master":"one"})");
  (void)error("unlock_secrets", R"({"master":"one","again":"two"})");
  EXPECT_EQ(sink.take(), Events{});
  (void)ok("unlock_secrets", R"({"master":"one","again":"one"})");
  EXPECT_EQ(sink.take(), (Events{{"secrets-changed", kOpenFile}}));
  (void)ok("lock_secrets", "{}");
  EXPECT_EQ(sink.take(), (Events{{"secrets-changed", locked_info(kLockedByPerson, true)}}));
  (void)error("unlock_secrets", R"({"master":"wrong"})");
  EXPECT_EQ(sink.take(), Events{});
  (void)ok("unlock_secrets", R"({"master":"one"})");
  EXPECT_EQ(sink.take(), (Events{{"secrets-changed", kOpenFile}}));
  // Windows that cannot be told do not undo an opening: the window that asked has its answer.
  (void)ok("lock_secrets", "{}");
  sink.fail = true;
  EXPECT_EQ(ok("unlock_secrets", R"({"master":"one"})"), kOpenFile);
  sink.fail = false;
}

TEST_F(VaultCommands, AWrongMasterPasswordChangesNothingAndTheRightOneOpensTheFileAgain) {
  const std::string wrong = secrets_error("wrong master password, or the secret file is damaged", false);
  connection("c1", "alpha");
  ASSERT_EQ(ok("unlock_secrets", R"({"master":"right","again":"right"})"), kOpenFile);
  keep("conn:c1", "pw");

  // Open: a wrong password leaves it open.
  EXPECT_EQ(error("unlock_secrets", R"({"master":"wrong"})"), wrong);
  EXPECT_EQ(ok("secret_store_info", "{}"), kOpenFile);

  // Locked: twice the same reason; a wrong password keeps it locked with it.
  EXPECT_EQ(ok("lock_secrets", "{}"), locked_info(kLockedByPerson, true));
  EXPECT_EQ(ok("lock_secrets", "{}"), locked_info(kLockedByPerson, true));
  EXPECT_EQ(error("unlock_secrets", R"({"master":"wrong"})"), wrong);
  EXPECT_EQ(ok("secret_store_info", "{}"), locked_info(kLockedByPerson, true));
  EXPECT_EQ(error("held_secrets", "{}"), secrets_error("secrets are locked: " + kLockedByPerson, true));

  // A new start (the file stays) opens with the right password only.
  start(secrets::SecretStorePreference::EncryptedFile);
  EXPECT_EQ(ok("secret_store_info", "{}"), locked_info(secrets::kReasonFileChosen, true));
  EXPECT_EQ(error("unlock_secrets", R"({"master":"Right"})"), wrong);
  EXPECT_EQ(ok("unlock_secrets", R"({"master":"right"})"), kOpenFile);
  EXPECT_EQ(ok("held_secrets", "{}"),
            R"([{"connectionId":"c1","connectionName":"alpha","broker":false,"slot":"databasePassword"}])");
}

TEST_F(VaultCommands, HeldSecretsListsEverySlotOfConnectionsThenBrokersAndForgetRemovesOne) {
  connection("c1", "alpha");
  connection("c2", "beta");
  broker("b1", "queue");
  ASSERT_EQ(ok("unlock_secrets", R"({"master":"m","again":"m"})"), kOpenFile);
  keep("conn:c1", "db");
  keep("conn:c1:sshpass", "stale jump password");  // c1 has no jump host
  keep("conn:b1:registry", "reg");
  keep("machine:m1", "token");  // never listed
  EXPECT_EQ(ok("held_secrets", "{}"),
            R"([{"connectionId":"c1","connectionName":"alpha","broker":false,"slot":"databasePassword"},)"
            R"({"connectionId":"c1","connectionName":"alpha","broker":false,"slot":"jumpPassword"},)"
            R"({"connectionId":"b1","connectionName":"queue","broker":true,"slot":"registryPassword"}])");

  EXPECT_EQ(ok("forget_secret", R"({"connectionId":"c1","slot":"jumpPassword"})"), "null");
  EXPECT_EQ(ok("forget_secret", R"({"connectionId":"c2","slot":"keyPassphrase"})"), "null");  // held nothing
  EXPECT_FALSE(held("conn:c1:sshpass"));
  EXPECT_EQ(held("conn:c1"), "db");
  EXPECT_EQ(held("machine:m1"), "token");
  EXPECT_EQ(ok("held_secrets", "{}"),
            R"([{"connectionId":"c1","connectionName":"alpha","broker":false,"slot":"databasePassword"},)"
            R"({"connectionId":"b1","connectionName":"queue","broker":true,"slot":"registryPassword"}])");

  // The forgetting is in the file: a new start sees it too.
  start(secrets::SecretStorePreference::EncryptedFile);
  ASSERT_EQ(ok("unlock_secrets", R"({"master":"m"})"), kOpenFile);
  EXPECT_FALSE(held("conn:c1:sshpass"));

  // Arguments that cannot be read are refused before anything runs.
  for (const char* args :
       {R"({"connectionId":"c1","slot":"password"})", R"({"connectionId":"c1"})", R"({"slot":"databasePassword"})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call("forget_secret", args).kind, Answer::Kind::Refusal);
  }
  EXPECT_EQ(call("unlock_secrets", R"({"master":7})").kind, Answer::Kind::Refusal);
}

TEST_F(VaultCommands, AnIdleFileVaultIsLockedWhenNextAskedAndThePlatformStoreNever) {
  const std::string idle = locked_info(secrets::kReasonIdle, true);
  handle->set_relock_minutes(1);
  ASSERT_EQ(ok("unlock_secrets", R"({"master":"m","again":"m"})"), kOpenFile);
  now += 59999ms;
  EXPECT_EQ(ok("secret_store_info", "{}"), kOpenFile);
  now += 1ms;  // exactly the minute since the unlock, the last use
  EXPECT_EQ(ok("secret_store_info", "{}"), idle);
  EXPECT_EQ(ok("lock_secrets", "{}"), idle);

  // The platform store stays open after the interval and through lock_secrets;
  // an unlock then makes the file the store.
  start(secrets::SecretStorePreference::PlatformStore);
  handle->set_relock_minutes(1);
  const std::string platform =
      R"({"kind":"operatingSystem","vendor":"memory","persistent":true,"reason":null,"vaultExists":true})";
  now += 3600s;
  EXPECT_EQ(ok("secret_store_info", "{}"), platform);
  EXPECT_EQ(ok("lock_secrets", "{}"), platform);
  EXPECT_EQ(ok("unlock_secrets", R"({"master":"m"})"), kOpenFile);
}

}  // namespace
