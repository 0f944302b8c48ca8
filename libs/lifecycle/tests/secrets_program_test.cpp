// The secret vault through the running program and qv-call, for a person who
// chose the encrypted file on a machine without a Secret Service.
#include <fstream>

#include "program_support.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;

namespace {

const std::string kFileChosen = "the encrypted file is the chosen store and no master password has been given yet";

// What qv-call printed for one command, and its exit status. The vault's
// commands are asked from the settings window, where the Passwords page is.
std::pair<int, std::string> answer(const Home& home, const std::string& command, const std::string& json = "{}") {
  Proc p({QV_CALL, "--window", "settings", command, json}, home.env());
  auto [status, lines] = Proc::rest(p);
  return {status, lines.empty() ? std::string() : lines.back()};
}
std::string ok_data(const std::string& command, const std::pair<int, std::string>& a) {
  EXPECT_EQ(a.first, 0) << command << ": " << a.second;
  auto parsed = parse_json(a.second);
  if (!parsed || !parsed->find("data")) return "(no data) " + a.second;
  return write_json(*parsed->find("data"));
}
std::string error_of(const std::string& command, const std::pair<int, std::string>& a) {
  EXPECT_EQ(a.first, 1) << command << ": " << a.second;
  auto parsed = parse_json(a.second);
  if (!parsed || !parsed->find("error")) return "(no error) " + a.second;
  return write_json(*parsed->find("error"));
}
// `locked`: the program's mark of the locked vault's refusal, which a page
// tells it by.
std::string secrets_error(const std::string& message, bool locked = false) {
  return R"({"data":{"locked":)" + std::string(locked ? "true" : "false") + R"(,"message":)" +
         write_json(Json(message)) + R"(},"kind":"Secrets"})";  // members in name order
}
// `exists`: whether the vault file is there, so the password typed opens
// it rather than making one.
std::string locked_info(const std::string& reason, bool exists) {
  return R"({"kind":"locked","vendor":"","persistent":false,"reason":)" + write_json(Json(reason)) +
         R"(,"vaultExists":)" + (exists ? "true" : "false") + "}";
}

std::string draft(const std::string& id) {
  return R"({"id":)" + id +
         R"(,"name":"warehouse","kind":"postgres","host":"127.0.0.1","port":5432,)"
         R"("database":"d","username":"u","production":false,"access":"readWrite","colour":"",)"
         R"("shareOneConnection":false,"projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,)"
         R"("tls":{"mode":"off"}})";
}

}  // namespace

TEST(SecretsProgram, TheChosenFileVaultStartsLockedAndOpensWithTheMasterPassword) {
  Home home;
  const fs::path config = home.dir.path / "config" / "quorvantel";
  fs::create_directories(config);
  std::ofstream(config / "settings.json") << R"({"secretStore":"encryptedFile"})";
  const fs::path file = home.db().parent_path() / "secrets.bin";
  const std::string open_file =
      R"({"kind":"encryptedFile","vendor":"encrypted file","persistent":true,"reason":null,"vaultExists":true})";
  const std::string none = R"({"password":null,"keyPassphrase":null,"tunnelPassword":null})";

  {
    Proc p({QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(p.line().empty()) << p.stderr_text();
    EXPECT_EQ(ok_data("secret_store_info", answer(home, "secret_store_info")), locked_info(kFileChosen, false));
    // A row saved without secrets asks nothing of the vault; listing its secrets does.
    Json saved =
        *parse_json(ok_data("save_connection", answer(home, "save_connection",
                                                      R"({"draft":)" + draft("null") + R"(,"secrets":)" + none + "}")));
    const std::string id = saved.find("id")->as_string();
    EXPECT_EQ(error_of("held_secrets", answer(home, "held_secrets")),
              secrets_error("secrets are locked: " + kFileChosen, true));

    EXPECT_EQ(
        ok_data("unlock_secrets", answer(home, "unlock_secrets",
                                         R"({"master":"a long master password","again":"a long master password"})")),
        open_file);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ok_data("held_secrets", answer(home, "held_secrets")), "[]");

    // Saving the row again with its password keeps it in the file vault.
    ok_data("save_connection",
            answer(home, "save_connection",
                   R"({"draft":)" + draft(write_json(Json(id))) +
                       R"(,"secrets":{"password":"pw","keyPassphrase":null,"tunnelPassword":null}})"));
    const std::string held =
        R"([{"connectionId":")" + id + R"(","connectionName":"warehouse","broker":false,"slot":"databasePassword"}])";
    EXPECT_EQ(ok_data("held_secrets", answer(home, "held_secrets")), held);

    // A wrong master password changes nothing; locking refuses the listing.
    EXPECT_EQ(error_of("unlock_secrets", answer(home, "unlock_secrets", R"({"master":"not it"})")),
              secrets_error("wrong master password, or the secret file is damaged"));
    EXPECT_EQ(ok_data("held_secrets", answer(home, "held_secrets")), held);
    const std::string by_person = "the secrets were locked from the settings window";
    EXPECT_EQ(ok_data("lock_secrets", answer(home, "lock_secrets")), locked_info(by_person, true));
    EXPECT_EQ(error_of("held_secrets", answer(home, "held_secrets")),
              secrets_error("secrets are locked: " + by_person, true));

    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(p.wait(), 0) << p.stderr_text();
  }

  // The next start is locked again; the file opens with the same password
  // only, and forgetting the slot empties the list.
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(p.line().empty()) << p.stderr_text();
  EXPECT_EQ(ok_data("secret_store_info", answer(home, "secret_store_info")), locked_info(kFileChosen, true));
  EXPECT_EQ(error_of("unlock_secrets", answer(home, "unlock_secrets", R"({"master":"A long master password"})")),
            secrets_error("wrong master password, or the secret file is damaged"));
  EXPECT_EQ(ok_data("unlock_secrets", answer(home, "unlock_secrets", R"({"master":"a long master password"})")),
            open_file);
  auto held = *parse_json(ok_data("held_secrets", answer(home, "held_secrets")));
  ASSERT_EQ(held.as_array().size(), 1u);
  const std::string id = held.as_array()[0].find("connectionId")->as_string();
  EXPECT_EQ(ok_data("forget_secret",
                    answer(home, "forget_secret", R"({"connectionId":")" + id + R"(","slot":"databasePassword"})")),
            "null");
  EXPECT_EQ(ok_data("held_secrets", answer(home, "held_secrets")), "[]");
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}
