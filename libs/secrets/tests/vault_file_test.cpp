// The encrypted secret file: its exact form, its refusals, and its exchange
// with an independent implementation of the same format.
#include <qv/secrets/secrets.h>
#include "cheap_costs.h"
#include <qv/testing/test_support.h>

#include <argon2.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

using namespace qv::secrets;
using qvtest::read_file;
using qvtest::TempDir;
using qvtest::write_file;

namespace {

using qv::secrets::test_costs::kCheap;

SecretsHandle vault_at(const std::filesystem::path& dir) {
  return SecretsHandle::start(SecretStorePreference::EncryptedFile, dir);
}

std::string b64(const std::vector<unsigned char>& v) {
  std::string out(sodium_base64_encoded_len(v.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), v.data(), v.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}
std::vector<unsigned char> unb64(const std::string& s) {
  std::vector<unsigned char> out(s.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}
std::string field(const std::string& env, const std::string& name) {
  std::smatch m;
  std::regex re("\"" + name + "\":\"([^\"]*)\"");
  return std::regex_search(env, m, re) ? m[1].str() : "";
}

// Seals `plain` the way the format says, straight on libsodium and libargon2,
// with envelope members given by `members` (placeholders {salt} {nonce} {body}).
std::string seal(const std::string& password, VaultCosts c, const std::string& plain,
                 std::string members =
                     "{\"version\":1,\"mCost\":{m},\"tCost\":{t},\"pCost\":{p},\"salt\":\"{salt}\",\"nonce\":\"{nonce}"
                     "\",\"body\":\"{body}\"}") {
  std::vector<unsigned char> salt(16), nonce(24), key(32);
  randombytes_buf(salt.data(), 16);
  randombytes_buf(nonce.data(), 24);
  EXPECT_EQ(ARGON2_OK, argon2id_hash_raw(c.t_cost, c.m_cost, c.p_cost, password.data(), password.size(), salt.data(),
                                         16, key.data(), 32));
  std::vector<unsigned char> body(plain.size() + 16);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(body.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), nullptr, 0, nullptr, nonce.data(), key.data());
  auto rep = [&](const std::string& k, const std::string& v) {
    for (size_t at; (at = members.find(k)) != std::string::npos;) members.replace(at, k.size(), v);
  };
  rep("{m}", std::to_string(c.m_cost));
  rep("{t}", std::to_string(c.t_cost));
  rep("{p}", std::to_string(c.p_cost));
  rep("{salt}", b64(salt));
  rep("{nonce}", b64(nonce));
  rep("{body}", b64(body));
  return members;
}

// Opens a written file with the password, straight on the libraries.
std::string open_plain(const std::string& env, const std::string& password, VaultCosts c) {
  auto salt = unb64(field(env, "salt")), nonce = unb64(field(env, "nonce")), body = unb64(field(env, "body"));
  std::vector<unsigned char> key(32);
  EXPECT_EQ(ARGON2_OK, argon2id_hash_raw(c.t_cost, c.m_cost, c.p_cost, password.data(), password.size(), salt.data(),
                                         salt.size(), key.data(), 32));
  std::string plain(body.size() - 16, '\0');
  unsigned long long n = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &n, nullptr,
                                                 body.data(), body.size(), nullptr, 0, nonce.data(), key.data()) != 0)
    return "<does not open>";
  return plain;
}

std::string error_of(const SecretsStatus& s) { return s.ok() ? "<ok>" : s.error().message; }

}  // namespace

TEST(VaultFile, NewVaultAtTheRealCostsHasTheExactEnvelope) {
  TempDir tmp("vault");
  auto dir = tmp.path / "no" / "such" / "folder";
  auto h = vault_at(dir);
  ASSERT_TRUE(unlock_secret_file(h, SecretText(""), kNewVaultCosts).ok());
  std::string env = read_file(dir / "secrets.bin");
  std::regex shape(
      R"(^\{"version":1,"mCost":65536,"tCost":3,"pCost":1,"salt":"[A-Za-z0-9+/]{22}==","nonce":"[A-Za-z0-9+/]{32}","body":"[A-Za-z0-9+/]{24}"\}$)");
  EXPECT_TRUE(std::regex_match(env, shape)) << env;
  EXPECT_EQ("{}", open_plain(env, "", kNewVaultCosts));
  EXPECT_EQ(0700u, static_cast<unsigned>(std::filesystem::status(dir).permissions()) & 0777u);
  EXPECT_EQ(0600u, static_cast<unsigned>(std::filesystem::status(dir / "secrets.bin").permissions()) & 0777u);
  EXPECT_EQ(SecretStoreKind::EncryptedFile, h.describe_vault().kind);
  // A fresh start opens it again with the same (empty) password.
  auto again = vault_at(dir);
  EXPECT_TRUE(unlock_secret_file(again, SecretText("")).ok());
}

TEST(VaultFile, WritesKeepSaltAndCostsAndTakeAFreshNonce) {
  TempDir tmp("vault");
  auto h = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h, SecretText("pw"), VaultCosts{256, 2, 2}).ok());
  auto store = h.unlocked_vault().value();
  ASSERT_TRUE(store->set_secret("conn:a", SecretText("x")).ok());
  std::string first = read_file(tmp.path / "secrets.bin");
  ASSERT_TRUE(store->set_secret("conn:a", SecretText("x")).ok());
  std::string second = read_file(tmp.path / "secrets.bin");
  EXPECT_EQ(field(first, "salt"), field(second, "salt"));
  EXPECT_NE(field(first, "nonce"), field(second, "nonce"));
  EXPECT_NE(field(first, "body"), field(second, "body"));
  EXPECT_NE(std::string::npos, second.find("\"mCost\":256,\"tCost\":2,\"pCost\":2"));
  // Deleting an absent key succeeds and still writes a new file.
  ASSERT_TRUE(store->delete_secret("conn:none").ok());
  EXPECT_NE(field(second, "nonce"), field(read_file(tmp.path / "secrets.bin"), "nonce"));
  // A file made with other costs keeps them after reopening and rewriting.
  auto h2 = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h2, SecretText("pw")).ok());
  ASSERT_TRUE(h2.unlocked_vault().value()->set_secret("conn:b", SecretText("y")).ok());
  EXPECT_NE(std::string::npos, read_file(tmp.path / "secrets.bin").find("\"mCost\":256,\"tCost\":2,\"pCost\":2"));
}

TEST(VaultFile, PlaintextIsSortedCompactAndEscaped) {
  TempDir tmp("vault");
  auto h = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h, SecretText("pw"), kCheap).ok());
  auto store = h.unlocked_vault().value();
  ASSERT_TRUE(store->set_secret("conn:a:sshkey", SecretText("k\x01\x1f\b\t\n\f\r\"\\/é")).ok());
  ASSERT_TRUE(store->set_secret("conn:a", SecretText("first")).ok());
  ASSERT_TRUE(store->set_secret("conn:a", SecretText("second")).ok());
  ASSERT_TRUE(store->set_secret("machine:Z", SecretText("")).ok());
  EXPECT_EQ(R"({"conn:a":"second","conn:a:sshkey":"k\u0001\u001f\b\t\n\f\r\"\\/é","machine:Z":""})",
            open_plain(read_file(tmp.path / "secrets.bin"), "pw", kCheap));
  EXPECT_FALSE(store->get_secret("CONN:A").value().has_value());
  EXPECT_EQ("second", store->get_secret("conn:a").value()->view());
  // A fresh unlock reads back what was written, escapes included.
  auto h2 = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h2, SecretText("pw")).ok());
  EXPECT_EQ("k\x01\x1f\b\t\n\f\r\"\\/é", h2.unlocked_vault().value()->get_secret("conn:a:sshkey").value()->view());
}

struct BadFileCase {
  const char* name;
  std::string contents;  // empty name of a member list means "written as is"
  std::string expected;  // exact message, or a prefix ending in "*"
};

TEST(VaultFile, RefusedFilesLeaveTheVaultLocked) {
  const std::string P = "pw";
  const std::string std7 =
      "{\"version\":1,\"mCost\":{m},\"tCost\":{t},\"pCost\":{p},\"salt\":\"{salt}\",\"nonce\":\"{nonce}\",\"body\":\"{"
      "body}\"}";
  auto with = [&](std::string from, const std::string& to) {
    std::string m = std7;
    m.replace(m.find(from), from.size(), to);
    return m;
  };
  std::vector<BadFileCase> cases = {
      {"empty file", "", "secret file is unreadable: unexpected end of input at line 1 column 0"},
      {"not json", "hello", "secret file is unreadable: invalid type: expected an object at line 1 column 1"},
      {"version 2", seal(P, kCheap, "{}", with("\"version\":1", "\"version\":2")),
       "secret file version 2 was written by a newer build"},
      {"version 0", seal(P, kCheap, "{}", with("\"version\":1", "\"version\":0")),
       "secret file version 0 was written by a newer build"},
      {"member twice", seal(P, kCheap, "{}", with("\"version\":1", "\"version\":1,\"version\":1")),
       "secret file is unreadable: duplicate field `version`*"},
      {"member missing", seal(P, kCheap, "{}", with("\"version\":1,", "")),
       "secret file is unreadable: missing field `version`*"},
      {"negative cost", seal(P, kCheap, "{}", with("\"mCost\":{m}", "\"mCost\":-1")),
       "secret file is unreadable: invalid type: expected an unsigned 32-bit integer*"},
      {"cost too large for 32 bits", seal(P, kCheap, "{}", with("\"mCost\":{m}", "\"mCost\":4294967296")),
       "secret file is unreadable: invalid value: expected an unsigned 32-bit integer*"},
      {"salt without padding",
       seal(P, kCheap, "{}", with("\"salt\":\"{salt}\"", "\"salt\":\"AAAAAAAAAAAAAAAAAAAAAA\"")),
       "secret file salt: invalid padding"},
      {"salt of 15 bytes", seal(P, kCheap, "{}", with("\"salt\":\"{salt}\"", "\"salt\":\"AAAAAAAAAAAAAAAAAAAA\"")),
       "secret file salt has the wrong length"},
      {"salt with spare bits",
       seal(P, kCheap, "{}", with("\"salt\":\"{salt}\"", "\"salt\":\"AAAAAAAAAAAAAAAAAAAAAB==\"")),
       "secret file salt: invalid last symbol 66 at offset 21"},
      {"nonce with a bad symbol",
       seal(P, kCheap, "{}", with("\"nonce\":\"{nonce}\"", "\"nonce\":\"AAAA*AAAAAAAAAAAAAAAAAAAAAAAAAAA\"")),
       "secret file nonce: invalid symbol 42 at offset 4"},
      {"nonce of 21 bytes",
       seal(P, kCheap, "{}", with("\"nonce\":\"{nonce}\"", "\"nonce\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAA\"")),
       "secret file nonce has the wrong length"},
      {"body not base64", seal(P, kCheap, "{}", with("\"body\":\"{body}\"", "\"body\":\"A\"")),
       "secret file body: invalid length"},
      {"memory below 8 per lane",
       seal(P, kCheap, "{}", with("\"mCost\":{m},\"tCost\":{t},\"pCost\":{p}", "\"mCost\":16,\"tCost\":1,\"pCost\":4")),
       "argon2 parameters: memory cost is too small"},
      {"no passes", seal(P, kCheap, "{}", with("\"tCost\":{t}", "\"tCost\":0")),
       "argon2 parameters: time cost is too small"},
      {"no lanes", seal(P, kCheap, "{}", with("\"pCost\":{p}", "\"pCost\":0")),
       "argon2 parameters: not enough threads"},
      {"memory beyond the cap", seal(P, kCheap, "{}", with("\"mCost\":{m}", "\"mCost\":4294967295")),
       "argon2 parameters: memory cost is too large"},
      {"lanes beyond the cap",
       seal(P, kCheap, "{}",
            with("\"mCost\":{m},\"tCost\":{t},\"pCost\":{p}", "\"mCost\":1024,\"tCost\":1,\"pCost\":65")),
       "argon2 parameters: too many threads"},
      {"lanes beyond the format", seal(P, kCheap, "{}", with("\"pCost\":{p}", "\"pCost\":16777216")),
       "argon2 parameters: too many threads"},
      {"passes beyond the cap", seal(P, kCheap, "{}", with("\"tCost\":{t}", "\"tCost\":1000000")),
       "argon2 parameters: time cost is too large"},
      {"contents an array", seal(P, kCheap, "[]"),
       "secret file contents: invalid type: expected an object at line 1 column 1"},
      {"contents with a number", seal(P, kCheap, "{\"conn:a\":5}"),
       "secret file contents: invalid type: expected a string at line 1 column 11"},
      {"contents with trailing text", seal(P, kCheap, "{} x"),
       "secret file contents: trailing characters at line 1 column 4"},
      {"wrong password", seal("other", kCheap, "{}"), "wrong master password, or the secret file is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("vault");
    write_file(tmp.path / "secrets.bin", c.contents);
    auto h = vault_at(tmp.path);
    std::string got = error_of(unlock_secret_file(h, SecretText(P), kCheap));
    if (!c.expected.empty() && c.expected.back() == '*')
      EXPECT_EQ(0u, got.rfind(c.expected.substr(0, c.expected.size() - 1), 0)) << got;
    else EXPECT_EQ(c.expected, got);
    auto info = h.describe_vault();
    EXPECT_EQ(SecretStoreKind::Locked, info.kind);
    EXPECT_EQ(std::string(kReasonFileChosen), info.reason.value_or(""));
    EXPECT_EQ(c.contents, read_file(tmp.path / "secrets.bin"));  // never rewritten
  }
}

TEST(VaultFile, OneAlteredBodyCharacterReadsAsAWrongPassword) {
  TempDir tmp("vault");
  write_file(tmp.path / "secrets.bin", seal("pw", kCheap, "{\"conn:a\":\"secret\"}"));
  std::string env = read_file(tmp.path / "secrets.bin");
  std::string body = field(env, "body");
  std::string altered = body;
  altered[3] = altered[3] == 'A' ? 'B' : 'A';
  env.replace(env.find(body), body.size(), altered);
  write_file(tmp.path / "secrets.bin", env);
  auto h = vault_at(tmp.path);
  EXPECT_EQ("wrong master password, or the secret file is damaged", error_of(unlock_secret_file(h, SecretText("pw"))));
  EXPECT_EQ("secrets are locked: " + std::string(kReasonFileChosen), h.unlocked_vault().error().message);
}

TEST(VaultFile, ExtraMembersAndWhiteSpaceAreReadAndDroppedOnTheNextWrite) {
  TempDir tmp("vault");
  write_file(
      tmp.path / "secrets.bin",
      seal("pw", kCheap, " { \"conn:a\" : \"1\" , \"conn:a\":\"2\" } ",
           "\n { \"extra\": [1, {\"x\": null}, 2.5e3], \"body\":\"{body}\", \"nonce\":\"{nonce}\", \"salt\":\"{salt}\","
           " \"pCost\":{p}, \"tCost\":{t}, \"mCost\":{m}, \"version\":1 } \n"));
  auto h = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h, SecretText("pw")).ok());
  auto store = h.unlocked_vault().value();
  EXPECT_EQ("2", store->get_secret("conn:a").value()->view());
  ASSERT_TRUE(store->delete_secret("conn:a").ok());
  std::string env = read_file(tmp.path / "secrets.bin");
  EXPECT_EQ(0u, env.find("{\"version\":1,\"mCost\":64,"));
  EXPECT_EQ(std::string::npos, env.find("extra"));
}

TEST(VaultFile, UnreadablePathAnswersTheSystemTextAlone) {
  TempDir tmp("vault");
  std::filesystem::create_directory(tmp.path / "secrets.bin");
  auto h = vault_at(tmp.path);
  EXPECT_EQ("Is a directory (os error 21)", error_of(unlock_secret_file(h, SecretText("pw"), kCheap)));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path / "secrets.bin"));
}

TEST(VaultFile, AFailedReplaceLeavesFileAndMapAsTheyWere) {
  TempDir tmp("vault");
  auto h = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h, SecretText("pw"), kCheap).ok());
  auto store = h.unlocked_vault().value();
  ASSERT_TRUE(store->set_secret("conn:a", SecretText("kept")).ok());
  // A non-empty folder in place of the file: the rename cannot replace it.
  std::string before = read_file(tmp.path / "secrets.bin");
  std::filesystem::rename(tmp.path / "secrets.bin", tmp.path / "saved");
  std::filesystem::create_directory(tmp.path / "secrets.bin");
  write_file(tmp.path / "secrets.bin" / "x", "x");
  auto r = store->set_secret("conn:a", SecretText("lost"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(0u, r.error().message.rfind("replacing the secret file: ", 0)) << r.error().message;
  EXPECT_EQ("kept", store->get_secret("conn:a").value()->view());
  for (auto& e : std::filesystem::directory_iterator(tmp.path))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp")) << e.path();
}

TEST(VaultFile, KeyDerivationFollowsTheReferenceVector) {
  // RFC 9106 style check on the library itself: same inputs, same key; the key
  // equals libargon2's own answer for Argon2id v0x13.
  unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto k = derive_file_key("password", salt, VaultCosts{64, 2, 2});
  ASSERT_TRUE(k.ok());
  unsigned char expect[32];
  ASSERT_EQ(ARGON2_OK, argon2_hash(2, 64, 2, "password", 8, salt, 16, expect, 32, nullptr, 0, Argon2_id, 0x13));
  EXPECT_EQ(0, std::memcmp(expect, k->bytes, 32));
}

// ---- an independent implementation: Python's nacl bindings -------------------
namespace {
const char* kPython = R"PY(
import sys, json, base64, os
from nacl import pwhash, bindings
mode, path, password = sys.argv[1], sys.argv[2], sys.argv[3].encode()
if mode == "write":
    salt, nonce = os.urandom(16), os.urandom(24)
    key = pwhash.argon2id.kdf(32, password, salt, opslimit=2, memlimit=1024 * 1024)
    plain = json.dumps({"conn:py": "from python \u00e9\n", "machine:1": "t"}, separators=(",", ":"), ensure_ascii=False, sort_keys=True).encode()
    body = bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, None, nonce, key)
    env = {"version": 1, "mCost": 1024, "tCost": 2, "pCost": 1, "salt": base64.b64encode(salt).decode(),
           "nonce": base64.b64encode(nonce).decode(), "body": base64.b64encode(body).decode()}
    open(path, "w").write(json.dumps(env, separators=(",", ":")))
else:
    env = json.load(open(path))
    assert env["version"] == 1 and env["pCost"] == 1
    key = pwhash.argon2id.kdf(32, password, base64.b64decode(env["salt"]), opslimit=env["tCost"], memlimit=env["mCost"] * 1024)
    plain = bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(base64.b64decode(env["body"]), None, base64.b64decode(env["nonce"]), key)
    sys.stdout.write(plain.decode())
)PY";
}

TEST(VaultFile, ExchangesFilesWithAnIndependentImplementation) {
  if (qvtest::run("/usr/bin/python3 -c 'import nacl.pwhash' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-nacl is not installed";
  TempDir tmp("vault");
  write_file(tmp.path / "tool.py", kPython);
  auto file = tmp.path / "secrets.bin";
  ASSERT_EQ(0, qvtest::run("/usr/bin/python3 " + (tmp.path / "tool.py").string() + " write " + file.string() +
                           " 'pässword'"));
  auto h = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h, SecretText("pässword")).ok());
  auto store = h.unlocked_vault().value();
  EXPECT_EQ("from python é\n", store->get_secret("conn:py").value()->view());
  ASSERT_TRUE(store->set_secret("conn:cpp", SecretText("from c++ \"quoted\"")).ok());
  std::string out;
  ASSERT_EQ(
      0, qvtest::run("/usr/bin/python3 " + (tmp.path / "tool.py").string() + " read " + file.string() + " 'pässword'",
                     &out));
  EXPECT_EQ(R"({"conn:cpp":"from c++ \"quoted\"","conn:py":"from python é\n","machine:1":"t"})", out);
}

TEST(VaultFile, OpeningRemovesTemporaryCopiesLeftByAKilledWrite) {
  TempDir tmp("vault");
  {
    auto h = vault_at(tmp.path);
    ASSERT_TRUE(unlock_secret_file(h, SecretText("pw"), kCheap).ok());
    ASSERT_TRUE(h.unlocked_vault().value()->set_secret("conn:a", SecretText("old password")).ok());
  }
  // What a kill between write and rename leaves: an older sealed copy.
  std::string sealed = read_file(tmp.path / "secrets.bin");
  write_file(tmp.path / "secrets.bin.AbCdEfGhIjK.tmp", sealed);
  write_file(tmp.path / "outside", "kept");
  std::filesystem::create_symlink(tmp.path / "outside", tmp.path / "secrets.bin.link.tmp");
  write_file(tmp.path / "secrets.bin.tmp.keep", "not ours");
  write_file(tmp.path / "other.bin.AbC.tmp", "not ours");

  auto h = vault_at(tmp.path);
  ASSERT_TRUE(unlock_secret_file(h, SecretText("pw")).ok());
  EXPECT_FALSE(std::filesystem::exists(tmp.path / "secrets.bin.AbCdEfGhIjK.tmp"));
  EXPECT_FALSE(std::filesystem::is_symlink(tmp.path / "secrets.bin.link.tmp"));
  EXPECT_EQ(read_file(tmp.path / "outside"), "kept");  // the link went, not what it named
  EXPECT_TRUE(std::filesystem::exists(tmp.path / "secrets.bin.tmp.keep"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path / "other.bin.AbC.tmp"));
  EXPECT_EQ(h.unlocked_vault().value()->get_secret("conn:a").value()->view(), "old password");
}
