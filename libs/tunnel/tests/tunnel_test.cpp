// Tunnels against a real OpenSSH server started on loopback for these tests.
#include <qv/runtime/clock.h>
#include <qv/secrets/secret_text.h>
#include <qv/store/log.h>
#include <qv/testing/silent_proxy.h>
#include <qv/testing/test_support.h>

#include <qv/tunnel/tunnel.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace qv::tunnel;
using qvtest::Child;
using qvtest::ClosedPort;
using qvtest::TempDir;

namespace {

// A TCP echo server on loopback, one thread per connection.
struct EchoServer {
  int lfd = -1;
  std::uint16_t port = 0;
  std::thread loop;
  std::vector<std::thread> workers;
  std::atomic<bool> stop{false};
  EchoServer() {
    lfd = qvtest::listen_loopback(port, 8);
    loop = std::thread([this] {
      while (!stop) {
        pollfd p{lfd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0) continue;
        workers.emplace_back([c] {
          char buf[65536];
          ssize_t n;
          while ((n = recv(c, buf, sizeof buf, 0)) > 0) send(c, buf, n, MSG_NOSIGNAL);
          close(c);
        });
      }
    });
  }
  ~EchoServer() {
    stop = true;
    loop.join();
    close(lfd);
    for (auto& w : workers) w.join();
  }
};

std::string exchange(int fd, const std::string& what) {
  EXPECT_EQ(static_cast<ssize_t>(what.size()), send(fd, what.data(), what.size(), MSG_NOSIGNAL));
  std::string got;
  char buf[65536];
  while (got.size() < what.size()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;  // a hang guard only
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

std::string user_name() {
  passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

// One sshd for the whole suite, with its own host key, user keys and config.
struct Sshd {
  TempDir dir{"sshd"};
  std::uint16_t port = 0;
  Child proc;
  std::string host_pub_line;
  std::string host_fingerprint;         // as ssh-keygen -lf prints it
  std::string key, enc_key, other_key;  // key files (enc_key: passphrase "phrase")
  std::string skip;

  Sshd() {
    if (access("/usr/sbin/sshd", X_OK) != 0) {
      skip = "sshd is not installed";
      return;
    }
    auto d = dir.path.string();
    mkdir("/run/sshd", 0755);
    qvtest::run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host -C host");
    qvtest::run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/id -C id");
    qvtest::run("ssh-keygen -q -t ed25519 -N phrase -f " + d + "/id_enc -C enc");
    qvtest::run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/id_other -C other");
    key = d + "/id";
    enc_key = d + "/id_enc";
    other_key = d + "/id_other";
    qvtest::run("cat " + d + "/id.pub " + d + "/id_enc.pub > " + d + "/authorized_keys");
    host_pub_line = qvtest::read_file(dir.path / "host.pub");
    std::string out;
    qvtest::run("ssh-keygen -lf " + d + "/host.pub", &out);
    host_fingerprint = out.substr(out.find(' ') + 1);
    host_fingerprint = host_fingerprint.substr(0, host_fingerprint.find(' '));
    port = qvtest::serve_on_free_port(proc, [&](std::uint16_t p) {
      qvtest::write_file(dir.path / "sshd_config",
                         "Port " + std::to_string(p) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                             "/host\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " + d +
                             "/authorized_keys\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                             "PermitRootLogin yes\nAllowTcpForwarding yes\nPermitOpen any\nLogLevel ERROR\n");
      return Child({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, {}, false, d + "/sshd.log");
    });
    if (port == 0) skip = "sshd did not start: " + qvtest::read_file(dir.path / "sshd.log");
  }
  HostKeyPin pin() const { return {host_fingerprint, "ssh-ed25519"}; }
  TunnelConfig config(TunnelAuth auth, std::string user = "") const {
    return TunnelConfig{"127.0.0.1", port, user.empty() ? user_name() : user, std::move(auth)};
  }
};

Sshd* g_sshd = nullptr;

class Tunnels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_sshd = new Sshd(); }
  static void TearDownTestSuite() {
    delete g_sshd;
    g_sshd = nullptr;
  }
  void SetUp() override {
    if (!g_sshd->skip.empty()) GTEST_SKIP() << g_sshd->skip;
  }
  Sshd& sshd() { return *g_sshd; }
  std::shared_ptr<SshTunnel> open_with_key() {
    auto t = open_tunnel(sshd().config(AuthKeyFile{sshd().key}), {}, sshd().pin());
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message);
    return t.ok() ? *t : nullptr;
  }
};

struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const std::string& v) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    setenv(n, v.c_str(), 1);
  }
  ~EnvGuard() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

}  // namespace

TEST_F(Tunnels, UnknownHostAsksForConfirmationThenThePinOpens) {
  TempDir home("home");
  EnvGuard g("HOME", home.path.string());
  auto cfg = sshd().config(AuthKeyFile{sshd().key});
  auto first = open_tunnel(cfg, {}, std::nullopt);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(TunnelError::Kind::HostKey, first.error().kind);
  EXPECT_EQ(HostKeyVerdict(VerdictNoFile{"ssh-ed25519", sshd().host_fingerprint}), first.error().verdict);
  EXPECT_EQ("no known_hosts file yet: this host offers ssh-ed25519 " + sshd().host_fingerprint +
                ". confirm it before connecting",
            first.error().message);
  // The person confirms: the fingerprint and algorithm become the pin.
  auto* v = std::get_if<VerdictNoFile>(&*first.error().verdict);
  auto second = open_tunnel(cfg, {}, HostKeyPin{v->fingerprint, v->algorithm});
  ASSERT_TRUE(second.ok()) << second.error().message;
  (*second)->close_tunnel();
}

TEST_F(Tunnels, KnownHostsLooksUpTheBracketedPort) {
  TempDir home("home");
  EnvGuard g("HOME", home.path.string());
  std::filesystem::create_directory(home.path / ".ssh");
  std::string pub = sshd().host_pub_line.substr(0, sshd().host_pub_line.rfind(' '));
  qvtest::write_file(home.path / ".ssh" / "known_hosts", "127.0.0.1 " + pub + "\n");
  auto cfg = sshd().config(AuthKeyFile{sshd().key});
  auto bare = open_tunnel(cfg, {}, std::nullopt);
  ASSERT_FALSE(bare.ok());
  EXPECT_TRUE(std::holds_alternative<VerdictUnknown>(*bare.error().verdict)) << bare.error().message;
  qvtest::write_file(home.path / ".ssh" / "known_hosts",
                     "# mine\n[127.0.0.1]:" + std::to_string(sshd().port) + " " + pub + "\n");
  auto listed = open_tunnel(cfg, {}, std::nullopt);
  EXPECT_TRUE(listed.ok()) << listed.error().message;
}

TEST_F(Tunnels, KeyFileLogins) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> passphrase;
    std::string want;  // empty: opens
  };
  // A key kept elsewhere and linked to, as OpenSSH reads one: through a
  // link, and through a relative link to that link.
  const auto d = sshd().dir.path;
  std::filesystem::create_symlink(sshd().key, d / "id_link");
  std::filesystem::create_symlink("id_link", d / "id_link_of_link");
  std::filesystem::create_symlink(sshd().enc_key, d / "id_enc_link");
  const std::vector<Case> cases = {
      {"plain key", sshd().key, std::nullopt, ""},
      {"plain key through a link", (d / "id_link").string(), std::nullopt, ""},
      {"plain key through a relative link to a link", (d / "id_link_of_link").string(), std::nullopt, ""},
      {"encrypted key through a link, with its phrase", (d / "id_enc_link").string(), "phrase", ""},
      {"encrypted key with its phrase", sshd().enc_key, "phrase", ""},
      {"encrypted key without a phrase", sshd().enc_key, std::nullopt,
       "this key file is encrypted and needs a passphrase"},
      {"encrypted key with a wrong phrase", sshd().enc_key, "nope",
       "the key file did not open with that passphrase. check it and try again"},
      {"a key the server does not know", sshd().other_key, std::nullopt,
       "the ssh server refused public key authentication"},
      {"missing file", sshd().dir.path.string() + "/absent", std::nullopt,
       "the key file could not be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelSecrets secrets;
    if (c.passphrase) secrets.key_passphrase = SecretText(*c.passphrase);
    auto t = open_tunnel(sshd().config(AuthKeyFile{c.path}), secrets, sshd().pin());
    if (c.want.empty()) {
      EXPECT_TRUE(t.ok()) << t.error().message;
    } else {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(TunnelError::Kind::Tunnel, t.error().kind);
      EXPECT_EQ(c.want, t.error().message);
    }
  }
}

TEST_F(Tunnels, KeyFileNeedsAPassphrase) {
  EXPECT_FALSE(key_file_is_encrypted(sshd().key).value());
  EXPECT_TRUE(key_file_is_encrypted(sshd().enc_key).value());
  EXPECT_EQ("the key file could not be read: No such file or directory",
            key_file_is_encrypted(sshd().dir.path.string() + "/absent").error().message);
  qvtest::write_file(sshd().dir.path / "not_a_key", "hello\n");
  EXPECT_EQ(0u, key_file_is_encrypted((sshd().dir.path / "not_a_key").string())
                    .error()
                    .message.rfind("the key file could not be read: ", 0));
  qvtest::write_file(sshd().dir.path / "utf16", std::string("\xff\xfe-\0-\0", 6));
  EXPECT_EQ("the key file could not be read: the file is not UTF-8 text",
            key_file_is_encrypted((sshd().dir.path / "utf16").string()).error().message);
}

TEST(KeyFile, ReadsOnlyABoundedRegularFileWhereverALinkLeads) {
  TempDir dir("keyfile");
  const auto d = dir.path;
  qvtest::write_file(d / "real", "hello\n");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  {
    std::ofstream big(d / "big", std::ios::binary);
    big << std::string(300 * 1024, 'A');
  }
  std::filesystem::create_symlink(d / "real", d / "link");
  std::filesystem::create_symlink(d, d / "to_dir");
  std::filesystem::create_symlink(d / "fifo", d / "to_fifo");
  std::filesystem::create_symlink("/dev/zero", d / "to_zero");
  std::filesystem::create_symlink(d / "big", d / "to_big");
  std::filesystem::create_symlink(d / "gone", d / "dangling");
  std::filesystem::create_symlink(d / "loop_b", d / "loop_a");
  std::filesystem::create_symlink(d / "loop_a", d / "loop_b");
  const std::string prefix = "the key file could not be read: ";
  const std::string not_regular = prefix + "the path does not name a regular file";
  const std::string too_large = prefix + "the file is larger than a key file can be (256 KiB)";
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/dev/zero", not_regular},            // would grow without end
      {(d / "fifo").string(), not_regular},  // would block for ever
      {(d / "big").string(), too_large},
      {d.string(), not_regular},
      {(d / "to_dir").string(), not_regular},  // the same, reached through a link
      {(d / "to_fifo").string(), not_regular},
      {(d / "to_zero").string(), not_regular},
      {(d / "to_big").string(), too_large},
      {(d / "dangling").string(), prefix + "the path is a symbolic link to a file that does not exist"},
      {(d / "loop_a").string(), prefix + "the path is a symbolic link that leads round in a loop"},
  };
  for (const auto& c : cases) {
    auto r = key_file_is_encrypted(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(c.want, r.error().message) << c.path;
  }
  // A regular file is read, itself or through a link (and is no key).
  for (const char* name : {"real", "link"}) {
    auto plain = key_file_is_encrypted((d / name).string());
    ASSERT_FALSE(plain.ok()) << name;
    EXPECT_EQ(prefix + "the file is not a private key in a known format, or it is damaged", plain.error().message)
        << name;
  }
}

TEST_F(Tunnels, PasswordLogin) {
  auto none = open_tunnel(sshd().config(AuthPassword{}), {}, sshd().pin());
  EXPECT_EQ("no secret was given for password authentication", none.error().message);
  if (getuid() != 0) GTEST_SKIP() << "password login needs the test user qvtest, which only root can make";
  std::string pw = "pw-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
  qvtest::run("id qvtest >/dev/null 2>&1 || useradd -M -s /bin/sh qvtest");
  ASSERT_EQ(0, qvtest::run("echo 'qvtest:" + pw + "' | chpasswd"));
  TunnelSecrets good, bad;
  good.jump_password = SecretText(pw);
  bad.jump_password = SecretText("wrong");
  auto ok = open_tunnel(sshd().config(AuthPassword{}, "qvtest"), good, sshd().pin());
  EXPECT_TRUE(ok.ok()) << ok.error().message;
  auto refused = open_tunnel(sshd().config(AuthPassword{}, "qvtest"), bad, sshd().pin());
  EXPECT_EQ("the ssh server refused password authentication", refused.error().message);
}

TEST_F(Tunnels, AgentLogin) {
  TempDir adir("agent");
  std::string sock = (adir.path / "agent.sock").string();
  OpenOptions opts;
  opts.agent_socket = sock;
  auto absent = open_tunnel(sshd().config(AuthAgent{}), {}, sshd().pin(), opts);
  EXPECT_EQ("no ssh agent is listening: No such file or directory", absent.error().message);

  Child agent({"ssh-agent", "-D", "-a", sock});
  for (int i = 0; i < 300 && !std::filesystem::exists(sock); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(sock));
  auto empty = open_tunnel(sshd().config(AuthAgent{}), {}, sshd().pin(), opts);
  EXPECT_EQ("the ssh agent is running but holds no keys. add one with ssh-add", empty.error().message);

  // A key the server refuses first, then one it accepts.
  ASSERT_EQ(0, qvtest::run("SSH_AUTH_SOCK=" + sock + " ssh-add -q " + sshd().other_key + " 2>/dev/null"));
  auto refused = open_tunnel(sshd().config(AuthAgent{}), {}, sshd().pin(), opts);
  EXPECT_EQ("the ssh server refused agent authentication", refused.error().message);
  ASSERT_EQ(0, qvtest::run("SSH_AUTH_SOCK=" + sock + " ssh-add -q " + sshd().key + " 2>/dev/null"));
  auto ok = open_tunnel(sshd().config(AuthAgent{}), {}, sshd().pin(), opts);
  EXPECT_TRUE(ok.ok()) << ok.error().message;
  // SSH_AUTH_SOCK names the agent when no socket is given.
  EnvGuard g("SSH_AUTH_SOCK", sock);
  EXPECT_TRUE(open_tunnel(sshd().config(AuthAgent{}), {}, sshd().pin()).ok());
}

TEST_F(Tunnels, ChannelsCarryIndependentBytes) {
  EchoServer echo;
  auto t = open_with_key();
  ASSERT_TRUE(t);
  auto a = t->open_stream("127.0.0.1", echo.port);
  auto b = t->open_stream("127.0.0.1", echo.port);
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(b.ok()) << b.error().message;
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ("first", exchange(a->get(), "first"));
  EXPECT_EQ("second stream", exchange(b->get(), "second stream"));
  // More than the channel window, in both directions at once.
  std::thread writer([&] { send(a->get(), big.data(), big.size(), MSG_NOSIGNAL); });
  std::string got;
  char buf[65536];
  while (got.size() < big.size()) {
    pollfd p{a->get(), POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;  // a hang guard only
    ssize_t n = recv(a->get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, n);
  }
  writer.join();
  EXPECT_TRUE(got == big) << got.size();
  EXPECT_EQ("still separate", exchange(b->get(), "still separate"));
}

TEST_F(Tunnels, ARefusedChannelLeavesTheTunnelOpen) {
  EchoServer echo;
  auto t = open_with_key();
  ASSERT_TRUE(t);
  ClosedPort closed_port;
  auto refused = t->open_stream("127.0.0.1", closed_port.port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(TunnelError::Kind::Tunnel, refused.error().kind);
  EXPECT_EQ(0u, refused.error().message.rfind("ssh channel refused: ", 0)) << refused.error().message;
  auto next = t->open_stream("127.0.0.1", echo.port);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ("after", exchange(next->get(), "after"));

  t->close_tunnel();
  for (int i = 0; i < 200 && t->is_open(); ++i) usleep(5000);
  auto closed = t->open_stream("127.0.0.1", echo.port);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(0u, closed.error().message.rfind("ssh channel refused: ", 0)) << closed.error().message;
}

TEST_F(Tunnels, OneShotLocalSocketForLibrariesThatDial) {
  EchoServer echo;
  auto t = open_with_key();
  ASSERT_TRUE(t);
  auto ep = t->open_local_endpoint("127.0.0.1", echo.port, ".s.PGSQL.5432");
  ASSERT_TRUE(ep.ok()) << ep.error().message;
  struct stat st {};
  ASSERT_EQ(0, stat(ep->folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777u);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, ep->socket_path.c_str());
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  EXPECT_EQ("through the socket", exchange(fd, "through the socket"));
  // Exactly one connection: the socket and its folder are gone.
  EXPECT_FALSE(std::filesystem::exists(ep->folder));
  close(fd);
}

TEST_F(Tunnels, SilentServerRunsIntoTheDeadline) {
  std::uint16_t port = 0;
  int lfd = qvtest::listen_loopback(port);
  OpenOptions opts;
  opts.deadline = std::chrono::milliseconds(400);
  auto t0 = std::chrono::steady_clock::now();
  auto t = open_tunnel(TunnelConfig{"127.0.0.1", port, "u", AuthAgent{}}, {}, std::nullopt, opts);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(t.ok());
  EXPECT_EQ("the ssh server accepted the connection and did not finish key exchange", t.error().message);
  // Not before its deadline; how soon after it is the machine's business.
  EXPECT_GE(took, std::chrono::milliseconds(390));
  close(lfd);
}

TEST_F(Tunnels, NothingListeningFailsTheConnection) {
  ClosedPort closed_port;
  auto t = open_tunnel(TunnelConfig{"127.0.0.1", closed_port.port, "u", AuthAgent{}}, {}, std::nullopt);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(TunnelError::Kind::Tunnel, t.error().kind);
  EXPECT_EQ(0u, t.error().message.rfind("ssh connection failed: ", 0)) << t.error().message;
}

namespace {

// An sshd of its own whose host keys are listed in the order given, so that
// the server's own preference is the reverse of the client's.
struct MultiKeySshd {
  TempDir dir{"sshd-keys"};
  std::uint16_t port = 0;
  Child proc;
  std::map<std::string, std::string> fingerprint;  // by ssh algorithm name, as ssh-keygen -l prints it
  std::string skip;

  explicit MultiKeySshd(const std::vector<std::string>& types, const std::string& log_level = "DEBUG1") {
    if (access("/usr/sbin/sshd", X_OK) != 0) {
      skip = "sshd is not installed";
      return;
    }
    const auto d = dir.path.string();
    mkdir("/run/sshd", 0755);
    qvtest::run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/id -C id");
    qvtest::run("cp " + d + "/id.pub " + d + "/authorized_keys");
    std::string host_keys;
    for (const auto& t : types) {
      const std::string file = d + "/host_" + t;
      qvtest::run("ssh-keygen -q -t " + t + (t == "rsa" ? " -b 2048" : "") + " -N '' -f " + file + " -C host");
      std::string out;
      qvtest::run("ssh-keygen -lf " + file + ".pub", &out);
      std::string fp = out.substr(out.find(' ') + 1);
      fingerprint[t == "rsa" ? "ssh-rsa" : "ssh-" + t] = fp.substr(0, fp.find(' '));
      host_keys += "HostKey " + file + "\n";
    }
    port = qvtest::serve_on_free_port(proc, [&](std::uint16_t p) {
      qvtest::write_file(dir.path / "sshd_config",
                         "Port " + std::to_string(p) + "\nListenAddress 127.0.0.1\n" + host_keys +
                             "PidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " + d +
                             "/authorized_keys\nPermitRootLogin yes\nAllowTcpForwarding yes\nLogLevel " + log_level +
                             "\n");
      return Child({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, {}, false, d + "/sshd.log");
    });
    if (port == 0) skip = "sshd did not start: " + qvtest::read_file(dir.path / "sshd.log");
  }
  TunnelResult<std::shared_ptr<SshTunnel>> open(const HostKeyPin& pin, const OpenOptions& options = {},
                                                std::optional<std::uint16_t> through = std::nullopt) const {
    return open_tunnel(
        TunnelConfig{"127.0.0.1", through.value_or(port), user_name(), AuthKeyFile{(dir.path / "id").string()}}, {},
        pin, options);
  }
  std::string log() const { return qvtest::read_file(dir.path / "sshd.log"); }
};

}  // namespace

// The pin names one key of the host: a server holding keys of several
// algorithms is judged on the key the client's own order picks, whatever the
// server lists first, and a key of an algorithm never confirmed is refused as
// a downgrade rather than taken for the pinned one. An RSA key pinned as
// "ssh-rsa" is the same key whichever signature algorithm it is used with,
// and the signature is SHA-2's, as the server's log says.
TEST(HostKeyAlgorithms, ThePinnedKeyDecidesWhateverTheServerOffersFirst) {
  MultiKeySshd both({"rsa", "ed25519"});
  if (!both.skip.empty()) GTEST_SKIP() << both.skip;
  MultiKeySshd rsa_only({"rsa"});
  ASSERT_TRUE(rsa_only.skip.empty()) << rsa_only.skip;

  struct Case {
    const char* what;
    const MultiKeySshd& server;
    HostKeyPin pin;
    std::optional<HostKeyVerdict> refused;  // none: it opens
  } cases[] = {
      {"ed25519 pinned, the server lists RSA first", both, {both.fingerprint.at("ssh-ed25519"), "ssh-ed25519"}, {}},
      {"RSA pinned where the client picks ed25519",
       both,
       {both.fingerprint.at("ssh-rsa"), "ssh-rsa"},
       VerdictDowngraded{"ssh-rsa", "ssh-ed25519"}},
      {"RSA pinned on an RSA-only server", rsa_only, {rsa_only.fingerprint.at("ssh-rsa"), "ssh-rsa"}, {}},
      {"ed25519 pinned on an RSA-only server",
       rsa_only,
       {both.fingerprint.at("ssh-ed25519"), "ssh-ed25519"},
       VerdictDowngraded{"ssh-ed25519", "ssh-rsa"}},
      {"the other server's RSA key pinned",
       rsa_only,
       {both.fingerprint.at("ssh-rsa"), "ssh-rsa"},
       VerdictChanged{std::nullopt}},
  };
  for (const auto& c : cases) {
    auto t = c.server.open(c.pin);
    if (!c.refused) {
      ASSERT_TRUE(t.ok()) << c.what << ": " << t.error().message;
      (*t)->close_tunnel();
      continue;
    }
    ASSERT_FALSE(t.ok()) << c.what;
    EXPECT_EQ(TunnelError::Kind::HostKey, t.error().kind) << c.what << ": " << t.error().message;
    EXPECT_EQ(c.refused, t.error().verdict) << c.what << ": " << t.error().message;
  }
  const std::string log = rsa_only.log();
  EXPECT_NE(log.find("host key algorithm: rsa-sha2-512"), std::string::npos) << log;
  EXPECT_EQ(log.find("host key algorithm: ssh-rsa"), std::string::npos) << log;
}

// ---- keepalives and the algorithms offered ----------------------------------------

namespace {

// One interval of the tunnel's clock, once its keepalive timer waits on it;
// answers once the tunnel has sent something for it (a keepalive, or what
// goes in its place while an earlier one waits), as the proxy saw it.
::testing::AssertionResult pass_interval(qv::rt::FakeClock& clock, const qv::testing::SilentProxy& proxy) {
  const auto sent = proxy.from_client();
  if (!clock.wait_for_sleepers(1)) return ::testing::AssertionFailure() << "the keepalive timer never waited";
  clock.advance(kKeepaliveInterval);
  if (!proxy.await_from_client(sent)) return ::testing::AssertionFailure() << "nothing went out for the interval";
  return ::testing::AssertionSuccess();
}

// Waits for the end of a stream, up to the hang guard: true once it ended.
bool stream_ends(int fd) {
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;  // a hang guard only
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

// A jump host that keeps its socket open and answers nothing (here a proxy
// in front of sshd that stops forwarding) ends the tunnel once three
// keepalives in a row went unanswered through the interval after the third;
// an answer that comes late, once the path carries again, starts the count
// over. Every channel ends with the tunnel, and the tunnel's reason is what
// a further channel is refused with.
TEST_F(Tunnels, ASilentJumpHostEndsTheTunnelOnceItsKeepalivesGoUnanswered) {
  EchoServer echo;
  qv::testing::SilentProxy proxy(sshd().port);
  qv::rt::FakeClock clock;
  OpenOptions options;
  options.clock = &clock;
  auto t = open_tunnel(
      TunnelConfig{"127.0.0.1", static_cast<std::uint16_t>(proxy.port()), user_name(), AuthKeyFile{sshd().key}}, {},
      sshd().pin(), options);
  ASSERT_TRUE(t.ok()) << t.error().message;
  auto stream = (*t)->open_stream("127.0.0.1", echo.port);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  EXPECT_EQ("before", exchange(stream->get(), "before"));

  // Silent for two intervals, then carrying again: the tunnel waited.
  proxy.go_silent();
  ASSERT_TRUE(pass_interval(clock, proxy));
  ASSERT_TRUE(pass_interval(clock, proxy));
  proxy.speak_again();
  EXPECT_EQ("late", exchange(stream->get(), "late"));

  // Silent again: three unanswered keepalives are borne, the count having
  // started over ...
  proxy.go_silent();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pass_interval(clock, proxy)) << "interval " << i + 1;
  EXPECT_TRUE((*t)->is_open());
  EXPECT_EQ(std::nullopt, (*t)->ended_because());

  // ... and the interval after the third ends the tunnel and its channel.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kKeepaliveInterval);
  EXPECT_TRUE(stream_ends(stream->get()));
  const std::string why = "the jump host did not answer 3 keepalives in 120 seconds";
  EXPECT_FALSE((*t)->is_open());
  EXPECT_EQ(why, (*t)->ended_because());
  auto after = (*t)->open_stream("127.0.0.1", echo.port);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(TunnelError::Kind::Tunnel, after.error().kind);
  EXPECT_EQ("ssh channel refused: " + why, after.error().message);
}

// A jump host that answers keeps its tunnel through many intervals, and is
// sent a keepalive that asks for an answer in every one of them, as its own
// log says (libssh 0.10 sends a second one only once it is asked twice).
TEST(Keepalives, AJumpHostThatAnswersIsAskedEveryIntervalAndKeepsItsTunnel) {
  MultiKeySshd sshd({"ed25519"});
  if (!sshd.skip.empty()) GTEST_SKIP() << sshd.skip;
  EchoServer echo;
  qv::testing::SilentProxy proxy(sshd.port);  // never silent: it shows what went out
  qv::rt::FakeClock clock;
  OpenOptions options;
  options.clock = &clock;
  auto t =
      sshd.open({sshd.fingerprint.at("ssh-ed25519"), "ssh-ed25519"}, options, static_cast<std::uint16_t>(proxy.port()));
  ASSERT_TRUE(t.ok()) << t.error().message;
  auto stream = (*t)->open_stream("127.0.0.1", echo.port);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  const int intervals = 10;
  for (int i = 0; i < intervals; ++i) {
    ASSERT_TRUE(pass_interval(clock, proxy)) << "interval " << i + 1;
    // Through the tunnel after the keepalive: sshd has answered it first.
    const std::string ping = "ping " + std::to_string(i);
    ASSERT_EQ(ping, exchange(stream->get(), ping)) << "interval " << i + 1;
  }
  EXPECT_TRUE((*t)->is_open());
  EXPECT_EQ(static_cast<std::size_t>(intervals),
            count_of(sshd.log(), "server_input_global_request: rtype keepalive@openssh.com want_reply 1"))
      << sshd.log();
}

// What the client proposes, as sshd records it, is the tunnel's lists in
// their order, less what this libssh cannot offer; each name it cannot
// offer is logged under its list, and nothing is logged for the lists it
// offers whole.
TEST(KeyExchange, OffersWhatThisClientKnowsOfEachListAndLogsTheRest) {
  MultiKeySshd sshd({"ed25519"}, "DEBUG2");
  if (!sshd.skip.empty()) GTEST_SKIP() << sshd.skip;
  std::vector<qv::store::LogEvent> events;
  std::mutex m;
  auto previous = qv::store::set_log_sink([&](const qv::store::LogEvent& e) {
    std::lock_guard g(m);
    if (e.target == "quorvantel_tunnel") events.push_back(e);
  });
  auto t = sshd.open({sshd.fingerprint.at("ssh-ed25519"), "ssh-ed25519"});
  qv::store::set_log_sink(previous);
  ASSERT_TRUE(t.ok()) << t.error().message;
  (*t)->close_tunnel();

  const std::string log = sshd.log();
  const auto proposal = log.find("peer client KEXINIT proposal");
  ASSERT_NE(proposal, std::string::npos) << log;
  auto proposed = [&](const std::string& label) {
    auto at = log.find("debug2: " + label + ": ", proposal);
    if (at == std::string::npos) return std::string("(not in the log)");
    at += label.size() + 10;
    std::string line = log.substr(at, log.find('\n', at) - at);
    if (auto tag = line.find(" [preauth]"); tag != std::string::npos) line.resize(tag);
    return line;
  };
  const std::string ciphers = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
  const std::string macs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
  const std::string compression = "none,zlib,zlib@openssh.com";
  const struct {
    const char* label;
    std::string want;
  } lists[] = {
      {"KEX algorithms",
       "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
       "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256,ext-info-c,"
       "kex-strict-c-v00@openssh.com"},
      {"host key algorithms",
       "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
      {"ciphers ctos", ciphers},
      {"ciphers stoc", ciphers},
      {"MACs ctos", macs},
      {"MACs stoc", macs},
      {"compression ctos", compression},
      {"compression stoc", compression},
  };
  for (const auto& l : lists) EXPECT_EQ(l.want, proposed(l.label)) << l.label;

  std::lock_guard g(m);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(qv::store::LogLevel::Info, events[0].level);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((Fields{{"list", "key exchange"},
                    {"names", "mlkem768x25519-sha256,diffie-hellman-group17-sha512,diffie-hellman-group15-sha512"}}),
            events[0].fields);
}
