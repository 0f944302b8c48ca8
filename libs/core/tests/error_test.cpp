#include <gtest/gtest.h>

#include <set>

#include "qv/core/error.h"

namespace {

using qv::AppError;
using qv::HostKeyVerdict;

TEST(Ids, MintedIdentifiersAreVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = qv::new_uuid_string();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-');
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_EQ(qv::default_project_id().value, "default");
}

TEST(AppError, WireFormsAndDisplay) {
  struct Case {
    AppError e;
    const char* json;
    const char* text;
  } cases[] = {
      {AppError::connection("no route", true),
       R"({"kind":"Connection","data":{"message":"no route","retriable":true}})", "connection failed: no route"},
      {AppError::query("bad"), R"({"kind":"Query","data":{"message":"bad","sqlstate":null,"position":null}})",
       "query failed: bad"},
      {AppError::query("bad", "42601", 7),
       R"({"kind":"Query","data":{"message":"bad","sqlstate":"42601","position":7}})", "query failed: bad"},
      {AppError::tunnel("no"), R"({"kind":"Tunnel","data":{"message":"no"}})", "tunnel failed: no"},
      {AppError{AppError::HostKey{"key changed", HostKeyVerdict{HostKeyVerdict::Changed{std::nullopt}}}},
       R"({"kind":"HostKey","data":{"message":"key changed","verdict":{"state":"changed","line":null}}})",
       "host key: key changed"},
      {AppError::password_needed("auth"), R"({"kind":"PasswordNeeded","data":{"message":"auth"}})",
       "a password is needed: auth"},
      {AppError::secrets("refused"), R"({"kind":"Secrets","data":{"message":"refused","locked":false}})",
       "secret store failed: refused"},
      {AppError::secrets_locked("secrets are locked: x"),
       R"({"kind":"Secrets","data":{"message":"secrets are locked: x","locked":true}})",
       "secret store failed: secrets are locked: x"},
      {AppError::cancelled(), R"({"kind":"Cancelled"})", "cancelled"},
      {AppError::refused("read-only"), R"({"kind":"Refused","data":{"message":"read-only"}})", "refused: read-only"},
      {AppError::internal("x"), R"({"kind":"Internal","data":{"message":"x"}})", "internal: x"},
      {AppError::no_file(false), R"({"kind":"NoFile","data":{"folder":false}})", "there is no file at that path"},
      {AppError::no_file(true), R"({"kind":"NoFile","data":{"folder":true}})", "that path is a folder, not a file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::to_json_text(c.e), c.json);
    EXPECT_EQ(qv::display_app_error(c.e), c.text);
    auto back = qv::from_json_text<AppError>(c.json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.e);
  }
  // A writer that does not mark the locked vault (an older build) reads as
  // any other failure of the store.
  EXPECT_EQ(qv::from_json_text<AppError>(R"({"kind":"Secrets","data":{"message":"m"}})").value(),
            AppError::secrets("m"));
  EXPECT_EQ(AppError::internal("same"), AppError::internal("same"));
  EXPECT_NE(AppError::internal("same"), AppError::refused("same"));
}

TEST(AppError, RefusesMalformed) {
  struct Case {
    const char* in;
    const char* refusal;
  } cases[] = {
      {R"({"kind":"connection","data":{"message":"m","retriable":true}})",
       "unknown variant `connection`, expected one of `Connection`, `Query`, `Tunnel`, `HostKey`, `PasswordNeeded`, "
       "`Secrets`, `Cancelled`, `Refused`, `Internal`, `NoFile`"},
      {R"({"kind":"Connection","data":{"message":"m"}})", "missing field `retriable`"},
      {R"({"kind":"Query","data":{"message":"m","sqlstate":null,"position":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"data":{}})", "missing field `kind`"},
  };
  for (const auto& c : cases) {
    auto r = qv::from_json_text<AppError>(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.refusal);
  }
}

TEST(HostKeyVerdict, RefusalOnlyForUntrusted) {
  EXPECT_FALSE(qv::refusal(HostKeyVerdict{HostKeyVerdict::Trusted{}}, "m"));
  HostKeyVerdict v{HostKeyVerdict::Unknown{"SHA256:abc", "ssh-ed25519"}};
  auto e = qv::refusal(v, "confirm the key");
  ASSERT_TRUE(e);
  EXPECT_EQ(
      qv::to_json_text(*e),
      R"({"kind":"HostKey","data":{"message":"confirm the key","verdict":{"state":"unknown","fingerprint":"SHA256:abc","algorithm":"ssh-ed25519"}}})");
  EXPECT_EQ(qv::to_json_text(HostKeyVerdict{HostKeyVerdict::Downgraded{"ssh-ed25519", "ssh-rsa"}}),
            R"({"state":"downgraded","known":"ssh-ed25519","offered":"ssh-rsa"})");
}

}  // namespace
