// Host-key verdicts against pins and known_hosts files, and their sentences.
#include <qv/secrets/secret_text.h>
#include <qv/testing/test_support.h>

#include <qv/tunnel/tunnel.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace qv::tunnel;
using qvtest::TempDir;

namespace {

std::string b64(const std::vector<unsigned char>& v) {
  std::string out(4 * ((v.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), v.data(), static_cast<int>(v.size()));
  out.resize(n);
  return out;
}
OfferedKey key(const std::string& algorithm, unsigned char seed) {
  std::vector<unsigned char> blob(51, seed);
  blob[0] = static_cast<unsigned char>(algorithm.size());
  return {algorithm, blob};
}
std::string line(const std::string& hosts, const OfferedKey& k) {
  return hosts + " " + k.algorithm + " " + b64(k.blob);
}
std::string hashed(const std::string& host) {
  std::vector<unsigned char> salt(20, 7);
  unsigned char mac[20];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), 20, reinterpret_cast<const unsigned char*>(host.data()), host.size(), mac, &len);
  return "|1|" + b64(salt) + "|" + b64(std::vector<unsigned char>(mac, mac + len));
}

const OfferedKey kEd = key("ssh-ed25519", 1);
const OfferedKey kEdOther = key("ssh-ed25519", 2);
const OfferedKey kRsa = key("ssh-rsa", 3);

}  // namespace

TEST(HostKeys, KnownHostsVerdicts) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    std::uint16_t port;
    OfferedKey offered;
    HostKeyVerdict want;
  };
  const std::string fp = fingerprint_of(kEd);
  const std::vector<Case> cases = {
      {"no file", std::nullopt, 22, kEd, VerdictNoFile{"ssh-ed25519", fp}},
      {"listed", line("jump.example", kEd), 22, kEd, VerdictTrusted{}},
      {"listed among other names", line("a,jump.example,b", kEd), 22, kEd, VerdictTrusted{}},
      {"not listed", line("other.example", kEd), 22, kEd, VerdictUnknown{"ssh-ed25519", fp}},
      {"changed on the seventh physical line",
       "# one\n" + line("other", kEd) + "\n\n# four\n" + line("x", kRsa) + "\n\n" + line("jump.example", kEdOther) +
           "\n",
       22, kEd, VerdictChanged{7}},
      {"a matching line wins over an earlier changed one",
       line("jump.example", kEdOther) + "\n" + line("jump.example", kEd), 22, kEd, VerdictTrusted{}},
      {"known under another algorithm", line("jump.example", kEd), 22, kRsa,
       VerdictDowngraded{"ssh-ed25519", "ssh-rsa"}},
      {"other port in brackets", line("[jump.example]:2222", kEd), 2222, kEd, VerdictTrusted{}},
      {"other port, bare name does not match", line("jump.example", kEd), 2222, kEd, VerdictUnknown{"ssh-ed25519", fp}},
      {"hashed entry", line(hashed("jump.example"), kEd), 22, kEd, VerdictTrusted{}},
      {"hashed entry with port", line(hashed("[jump.example]:2222"), kEd), 2222, kEd, VerdictTrusted{}},
      {"wildcards are plain text", line("*.example", kEd), 22, kEd, VerdictUnknown{"ssh-ed25519", fp}},
      {"undecodable key for the host", "jump.example ssh-ed25519 !!!!\n", 22, kEd, VerdictUnknown{"ssh-ed25519", fp}},
      {"revoked key is never trusted", line("jump.example", kEd) + "\n@revoked " + line("jump.example", kEd), 22, kEd,
       VerdictChanged{2}},
      // A revocation reads its hosts as OpenSSH does, "@revoked * ..." being
      // OpenSSH's own example; the other lines' patterns stay plain text.
      {"revoked for every host", "@revoked * " + line("", kEd).substr(1), 22, kEd, VerdictChanged{1}},
      {"revoked for every host, on another port", "@revoked * " + line("", kEd).substr(1), 2222, kEd,
       VerdictChanged{1}},
      {"revoked by a pattern, in another case", "# x\n@revoked JUMP.*,?ther " + line("", kEd).substr(1), 22, kEd,
       VerdictChanged{2}},
      {"revoked, wins over a listed line",
       line("jump.example", kEd) + "\n@revoked *.example " + line("", kEd).substr(1), 22, kEd, VerdictChanged{2}},
      {"a negated pattern keeps the host out of a revocation", "@revoked *,!jump.* " + line("", kEd).substr(1), 22, kEd,
       VerdictUnknown{"ssh-ed25519", fp}},
      {"a revocation of another host", "@revoked other.* " + line("", kEd).substr(1), 22, kEd,
       VerdictUnknown{"ssh-ed25519", fp}},
      {"a revocation of another key", "@revoked * " + line("", kEdOther).substr(1) + "\n" + line("jump.example", kEd),
       22, kEd, VerdictTrusted{}},
      {"certificate authorities are skipped", "@cert-authority " + line("jump.example", kEd), 22, kEd,
       VerdictUnknown{"ssh-ed25519", fp}},
      {"empty file", "", 22, kEd, VerdictUnknown{"ssh-ed25519", fp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("kh");
    auto path = tmp.path / "known_hosts";
    if (c.file) qvtest::write_file(path, *c.file);
    FileKnownHosts known(path);
    EXPECT_EQ(c.want, judge_host_key(c.offered, std::nullopt, known, "jump.example", c.port));
  }
}

TEST(HostKeys, AFolderInPlaceOfTheFileIsUnknownNotNoFile) {
  TempDir tmp("kh");
  std::filesystem::create_directory(tmp.path / "known_hosts");
  FileKnownHosts known(tmp.path / "known_hosts");
  EXPECT_TRUE(std::holds_alternative<VerdictUnknown>(judge_host_key(kEd, std::nullopt, known, "h", 22)));
}

// A pin stands against every line of known_hosts but a revocation of the
// offered key, which is refused with the file's line as on the unpinned road.
TEST(HostKeys, APinIsJudgedAloneExceptForARevocation) {
  struct Case {
    const char* name;
    std::string file;
    OfferedKey offered;
    HostKeyVerdict want;
  };
  const std::vector<Case> cases = {
      {"pinned key, the file lists others", line("h", kEdOther) + "\n" + line("h", kRsa), kEd, VerdictTrusted{}},
      {"another key of the pinned algorithm", line("h", kEdOther) + "\n" + line("h", kRsa), kEdOther,
       VerdictChanged{std::nullopt}},
      {"another algorithm", line("h", kEdOther) + "\n" + line("h", kRsa), kRsa,
       VerdictDowngraded{"ssh-ed25519", "ssh-rsa"}},
      {"pinned key revoked later",
       line("h", kEd) + "\n# revoked after it was pinned\n@revoked h " + line("", kEd).substr(1), kEd,
       VerdictChanged{3}},
      {"pinned key revoked for every host", "@revoked * " + line("", kEd).substr(1), kEd, VerdictChanged{1}},
      {"another key revoked", "@revoked * " + line("", kEdOther).substr(1), kEd, VerdictTrusted{}},
      {"pinned key revoked for another host", "@revoked other " + line("", kEd).substr(1), kEd, VerdictTrusted{}},
  };
  const HostKeyPin pin{fingerprint_of(kEd), "ssh-ed25519"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("kh");
    qvtest::write_file(tmp.path / "known_hosts", c.file + "\n");
    FileKnownHosts known(tmp.path / "known_hosts");
    EXPECT_EQ(c.want, judge_host_key(c.offered, pin, known, "h", 22));
  }
  // No file at all leaves the pin to judge alone.
  TempDir tmp("kh");
  FileKnownHosts missing(tmp.path / "known_hosts");
  EXPECT_EQ(HostKeyVerdict(VerdictTrusted{}), judge_host_key(kEd, pin, missing, "h", 22));
}

TEST(HostKeys, RefusalSentences) {
  const std::string fp = fingerprint_of(kEd);
  EXPECT_EQ(50u, fp.size());
  EXPECT_EQ(0u, fp.rfind("SHA256:", 0));
  EXPECT_FALSE(refusal(VerdictTrusted{}).has_value());
  EXPECT_EQ("the host key changed: known_hosts line 7 records another key for this host. refused",
            refusal(VerdictChanged{7}));
  EXPECT_EQ("the host key changed: it no longer matches the fingerprint confirmed for this connection. refused",
            refusal(VerdictChanged{std::nullopt}));
  EXPECT_EQ("the host offered a ssh-rsa key where a ssh-ed25519 key was confirmed. refused",
            refusal(VerdictDowngraded{"ssh-ed25519", "ssh-rsa"}));
  EXPECT_EQ("unknown host key: ssh-ed25519 " + fp + ". confirm it before connecting",
            refusal(VerdictUnknown{"ssh-ed25519", fp}));
  EXPECT_EQ("no known_hosts file yet: this host offers ssh-ed25519 " + fp + ". confirm it before connecting",
            refusal(VerdictNoFile{"ssh-ed25519", fp}));
}
