// The program reaching PostgreSQL 15 through an SSH jump host: a real OpenSSH
// server on loopback with its own host key, driven through qv-call as the
// windows drive it. Every way of logging in, the host-key question and its
// pin, a changed key, the failures' own sentences, a cancel through the
// tunnel and an exit while a tunnelled statement runs.
#include <set>

#include "pg_cluster.h"
#include "program_fixture.h"
#include "qv/testing/sshd_server.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace jump_host_checks {

const auto* g_jump_pg_env = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-lifecycle-pg"));

// The "error" object of an answer line (null when the line is no error).
Json error_of(const std::string& line) {
  auto parsed = parse_json(line);
  const Json* e = parsed.ok() ? parsed->find("error") : nullptr;
  return e ? *e : Json();
}
// An error's message, and the verdict a host-key refusal carries.
std::string message_of(const Json& error) {
  const Json* data = error.find("data");
  return data ? text_at(*data, "message") : std::string();
}
const Json* verdict_of(const Json& error) {
  const Json* data = error.find("data");
  return data ? data->find("verdict") : nullptr;
}

struct Jump {
  std::string auth = "keyFile";  // keyFile, password or agent
  std::string key;               // the key file, for keyFile
  std::string user;              // the jump host's user; the test's own when empty
  std::uint16_t port = 0;        // the suite's sshd when 0
  bool pinned = true;            // the draft carries the sshd's current host key
  std::string key_passphrase;    // sent when not empty
  std::string tunnel_password;   // sent when not empty
};

class ProgramThroughJumpHost : public ProgramTest {
 protected:
  static qvtest::SshServer*& sshd() {
    static qvtest::SshServer* s = nullptr;
    return s;
  }
  static void SetUpTestSuite() { sshd() = new qvtest::SshServer; }
  static void TearDownTestSuite() {
    delete sshd();
    sshd() = nullptr;
  }
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
    if (!sshd()->skip.empty()) GTEST_SKIP() << sshd()->skip;
    // No agent unless a test starts one: the developer's own stays out.
    home.extra["SSH_AUTH_SOCK"] = "";
  }
  void TearDown() override {
    if (!program) return;
    home.call("frame_action", R"({"action":"close"})");
    home.call("confirm_exit");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }
  void start() {
    ASSERT_NO_FATAL_FAILURE(start_program(""));
    unlock_secrets();
  }

  static std::string quoted(const std::string& s) { return write_json(Json(s)); }
  std::string draft(const Jump& j, const std::string& id = "null") const {
    auto f = [](const char* key) { return pgtest::fact(key); };
    const qvtest::SshServer& s = *sshd();
    std::string auth = j.auth == "keyFile" ? R"({"method":"keyFile","data":{"path":)" + quoted(j.key) + "}}"
                                           : R"({"method":")" + j.auth + "\"}";
    std::string pin = j.pinned ? R"({"fingerprint":)" + quoted(s.host_fingerprint) + R"(,"algorithm":"ssh-ed25519"})"
                               : std::string("null");
    return R"({"id":)" + id + R"(,"name":"Shop via bastion","kind":"postgres","host":")" + f("PGT_HOST") +
           R"(","port":)" + f("PGT_PORT") + R"(,"database":")" + f("PGT_DATABASE") + R"(","username":")" +
           f("PGT_USER") +
           R"(","production":false,"access":"readWrite","colour":"","shareOneConnection":false,)"
           R"("projectId":"default","noHistory":false,"tunnel":{"host":"127.0.0.1","port":)" +
           std::to_string(j.port ? j.port : s.port) + R"(,"username":)" +
           quoted(j.user.empty() ? qvtest::SshServer::user() : j.user) + R"(,"auth":)" + auth + R"(},"hostKey":)" +
           pin + R"(,"tls":{"mode":"off"}})";
  }
  static std::string secrets(const Jump& j) {
    auto or_null = [](const std::string& s) { return s.empty() ? std::string("null") : quoted(s); };
    return R"({"password":)" + quoted(pgtest::fact("PGT_PASSWORD")) + R"(,"keyPassphrase":)" +
           or_null(j.key_passphrase) + R"(,"tunnelPassword":)" + or_null(j.tunnel_password) + "}";
  }
  // Saves the connection (its secrets go to the file vault) and answers its id.
  std::string save(const Jump& j, const std::string& id = "null") {
    Json saved =
        call_data(home.call("save_connection", R"({"draft":)" + draft(j, id) + R"(,"secrets":)" + secrets(j) + "}"));
    return text_at(saved, "id");
  }
  std::pair<int, std::string> open(const std::string& id) {
    return home.call("open_session", R"({"connectionId":")" + id + R"(","given":null})");
  }
  std::string open_ok(const std::string& id) { return text_at(call_data(open(id)), "id"); }
  void close(const std::string& session) {
    call_data(home.call("close_session", R"({"sessionId":")" + session + "\"}"));
  }

  // The one value of a one-row, one-column statement, as the chunk carries it.
  std::string value_of(const std::string& session, const std::string& sql) {
    auto [status, lines] = home.call_lines("execute_query", execute_args(session, begin(session), sql));
    EXPECT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
    if (lines.empty()) return "";
    auto m = parse_json(lines.front());
    const Json* data = m.ok() && m->find("message") ? m->find("message")->find("data") : nullptr;
    const Json* rows = data ? data->find("rows") : nullptr;
    if (!rows || rows->as_array().empty()) return "";
    return write_json(rows->as_array()[0]);
  }
  static bool sessions_back_to(int n) {
    return eventually([&] { return sshd()->open_sessions() == n; });
  }
};

TEST_F(ProgramThroughJumpHost, TheFirstConnectionAsksAboutTheHostKeyAndThePinCarriesTheSession) {
  start();
  Jump j{.key = sshd()->key, .pinned = false};
  const std::string id = save(j);
  ASSERT_FALSE(id.empty());
  const std::string fp = sshd()->host_fingerprint;
  const std::string question =
      "no known_hosts file yet: this host offers ssh-ed25519 " + fp + ". confirm it before connecting";

  // The form's Test and the main window's open both reach the jump host and
  // ask about its key (the program's home has no known_hosts file).
  Proc form({QV_CALL, "--window", "connections", "test_connection",
             R"({"draft":)" + draft(j) + R"(,"secrets":)" + secrets(j) + "}"},
            home.env());
  std::pair<int, std::string> tested;
  tested.second = form.line();
  tested.first = form.wait();
  EXPECT_EQ(message_of(error_of(tested.second)), question) << tested.second;
  auto first = open(id);
  Json e = error_of(first.second);
  EXPECT_EQ(text_at(e, "kind"), "HostKey") << first.second;
  EXPECT_EQ(message_of(e), question);
  const Json* verdict = verdict_of(e);
  ASSERT_TRUE(verdict) << first.second;
  EXPECT_EQ(text_at(*verdict, "state"), "noFile");
  EXPECT_EQ(text_at(*verdict, "fingerprint"), fp);
  EXPECT_EQ(text_at(*verdict, "algorithm"), "ssh-ed25519");

  // Accepted: the pin is the connection's, and the next open goes through.
  call_data(home.call("confirm_host_key",
                      R"({"connectionId":")" + id + R"(","fingerprint":")" + fp + R"(","algorithm":"ssh-ed25519"})"));
  Json listed = call_data(home.call("list_connections"));
  ASSERT_EQ(listed.as_array().size(), 1u);
  const Json* pin = listed.as_array()[0].find("hostKey");
  ASSERT_TRUE(pin && pin->is_object()) << write_json(listed);
  EXPECT_EQ(text_at(*pin, "fingerprint"), fp);
  EXPECT_EQ(text_at(*pin, "algorithm"), "ssh-ed25519");

  const int before = sshd()->open_sessions();
  const std::string session = open_ok(id);
  ASSERT_FALSE(session.empty());
  EXPECT_GT(sshd()->open_sessions(), before) << "the session holds an SSH connection to the jump host";
  EXPECT_EQ(value_of(session, "select current_database()"), R"([")" + pgtest::fact("PGT_DATABASE") + R"("])");
  close(session);
  EXPECT_TRUE(sessions_back_to(before)) << "closing the session ends its SSH connection";
}

TEST_F(ProgramThroughJumpHost, EveryLoginMethodOpensASession) {
  // The agent is the one the program finds in SSH_AUTH_SOCK when it starts.
  qvtest::TempDir agent_dir("agent");
  const std::string sock = (agent_dir.path / "agent.sock").string();
  qvtest::Child agent({"ssh-agent", "-D", "-a", sock});
  ASSERT_TRUE(eventually([&] { return fs::exists(sock); }));
  ASSERT_EQ(0, qvtest::run("SSH_AUTH_SOCK=" + sock + " ssh-add -q " + sshd()->key + " 2>/dev/null"));
  home.extra["SSH_AUTH_SOCK"] = sock;
  start();

  // The form asks for a passphrase only for the key that has one.
  EXPECT_EQ(write_json(call_data(home.call("key_needs_passphrase", R"({"path":)" + quoted(sshd()->key) + "}"))),
            "false");
  EXPECT_EQ(write_json(call_data(home.call("key_needs_passphrase", R"({"path":)" + quoted(sshd()->enc_key) + "}"))),
            "true");

  struct Case {
    const char* what;
    Jump jump;
  };
  std::vector<Case> cases = {
      {"a key file without a passphrase", Jump{.key = sshd()->key}},
      {"a key file with its passphrase from the vault", Jump{.key = sshd()->enc_key, .key_passphrase = "phrase"}},
      {"the agent", Jump{.auth = "agent"}},
  };
  if (auto pw = qvtest::SshServer::password_user())
    cases.push_back({"a password from the vault", Jump{.auth = "password", .user = "qvtest", .tunnel_password = *pw}});
  else ADD_FAILURE() << "password logins need a user of their own, which only root can make";
  for (const auto& c : cases) {
    const std::string id = save(c.jump);
    const std::string session = open_ok(id);
    EXPECT_FALSE(session.empty()) << c.what;
    if (session.empty()) continue;
    EXPECT_EQ(value_of(session, "select 6 * 7"), R"(["42"])") << c.what;
    close(session);
  }
}

TEST_F(ProgramThroughJumpHost, EachFailureSaysWhatWentWrong) {
  start();
  // A port where the database listens: something answers, and it is not SSH.
  const auto pg_port = static_cast<std::uint16_t>(std::stoi(pgtest::fact("PGT_PORT")));
  struct Case {
    const char* what;
    Jump jump;
    std::string sentence;  // the whole message, or its start when it ends in ": "
  };
  std::vector<Case> cases = {
      {"an encrypted key whose passphrase was never given", Jump{.key = sshd()->enc_key},
       "this key file is encrypted and needs a passphrase"},
      {"an encrypted key with a wrong passphrase", Jump{.key = sshd()->enc_key, .key_passphrase = "not it"},
       "the key file did not open with that passphrase. check it and try again"},
      {"a key the server does not know", Jump{.key = sshd()->other_key},
       "the ssh server refused public key authentication"},
      {"a key file that is not there", Jump{.key = sshd()->dir.path.string() + "/absent"},
       "the key file could not be read: "},
      {"no agent", Jump{.auth = "agent"}, "no ssh agent is listening: SSH_AUTH_SOCK is not set"},
      {"a wrong password", Jump{.auth = "password", .user = "qvtest", .tunnel_password = "not it"},
       "the ssh server refused password authentication"},
      {"a port where no SSH server listens", Jump{.key = sshd()->key, .port = pg_port}, "ssh connection failed: "},
  };
  std::set<std::string> said;
  for (const auto& c : cases) {
    const std::string id = save(c.jump);
    auto opened = open(id);
    Json e = error_of(opened.second);
    const std::string message = message_of(e);
    EXPECT_EQ(text_at(e, "kind"), "Tunnel") << c.what << ": " << opened.second;
    if (c.sentence.ends_with(": "))
      EXPECT_TRUE(message.starts_with(c.sentence) && message.size() > c.sentence.size()) << c.what << ": " << message;
    else EXPECT_EQ(message, c.sentence) << c.what;
    said.insert(message);
  }

  // A jump host that is down says so in words of its own.
  Jump up{.key = sshd()->key};
  const std::string id = save(up);
  sshd()->stop();
  auto down = open(id);
  sshd()->start();
  const std::string message = message_of(error_of(down.second));
  EXPECT_TRUE(message.starts_with("ssh connection failed: ")) << down.second;
  said.insert(message);
  EXPECT_EQ(said.size(), cases.size() + 1) << "every failure has its own sentence";
  // Up again, the same connection opens.
  close(open_ok(id));
}

TEST_F(ProgramThroughJumpHost, AChangedHostKeyIsRefusedWithoutAQuestion) {
  start();
  const std::string id = save(Jump{.key = sshd()->key});
  close(open_ok(id));
  const std::string confirmed = sshd()->host_fingerprint;
  sshd()->stop();
  ASSERT_TRUE(sshd()->new_host_key());
  sshd()->start();
  auto refused = open(id);
  Json e = error_of(refused.second);
  EXPECT_EQ(text_at(e, "kind"), "HostKey") << refused.second;
  EXPECT_EQ(message_of(e),
            "the host key changed: it no longer matches the fingerprint confirmed for this connection. refused");
  const Json* verdict = verdict_of(e);
  ASSERT_TRUE(verdict) << refused.second;
  EXPECT_EQ(text_at(*verdict, "state"), "changed");
  ASSERT_TRUE(verdict->find("line"));
  EXPECT_TRUE(verdict->find("line")->is_null());
  // Nothing a "trust anyway" could take: the new key's fingerprint is not told.
  EXPECT_FALSE(contains(refused.second, sshd()->host_fingerprint)) << refused.second;
  // The pin stays what the person confirmed.
  EXPECT_TRUE(contains(write_json(call_data(home.call("list_connections"))), confirmed));
}

TEST_F(ProgramThroughJumpHost, ACancelTravelsThroughTheTunnel) {
  start();
  const std::string session = open_ok(save(Jump{.key = sshd()->key}));
  ASSERT_FALSE(session.empty());
  const std::string request = begin(session);
  Proc sleep({QV_CALL, "execute_query", execute_args(session, request, "select pg_sleep(30)")}, home.env());
  ASSERT_TRUE(pgtest::sleep_seen());
  EXPECT_EQ(home.call("cancel_query", R"({"requestId":")" + request + "\"}").first, 0);
  auto [status, lines] = Proc::rest(sleep);
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(text_at(error_of(lines.back()), "kind"), "Cancelled") << lines.back();
  EXPECT_EQ(value_of(session, "select 1"), R"(["1"])");
  close(session);
}

TEST_F(ProgramThroughJumpHost, AnExitDuringATunnelledStatementEndsCleanlyAndLeavesNoSshSession) {
  start();
  const int before = sshd()->open_sessions();
  const std::string session = open_ok(save(Jump{.key = sshd()->key}));
  ASSERT_FALSE(session.empty());
  Proc sleep({QV_CALL, "execute_query", execute_args(session, begin(session), "select pg_sleep(30)")}, home.env());
  ASSERT_TRUE(pgtest::sleep_seen());
  // The running statement holds the close until the person leaves anyway.
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(home.call("confirm_exit").first, 0);
  EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  program.reset();
  Proc::rest(sleep);
  EXPECT_TRUE(sessions_back_to(before)) << sshd()->log_text();
  // The statement did not stay behind on the server either.
  EXPECT_TRUE(eventually([] {
    return pgtest::psql_superuser(
               "-c 'select 1 / (1 - count(*)) from pg_stat_activity where wait_event = $$PgSleep$$' 2>/dev/null") == 0;
  }));
}

// A server that takes TCP logins only over TLS (pg_hba.conf holds "hostssl"
// lines alone, as managed services do), presenting a certificate made here for
// "localhost" alone and signed by a CA made here, reached through the same
// sshd. Each outcome through the jump host reads exactly as the direct road's.
class ProgramThroughJumpHostToATlsOnlyServer : public ProgramThroughJumpHost {
 protected:
  struct TlsOnly {
    qvtest::TempDir certs{"tls-only-certs"};
    qvtest::ScriptServer cluster;
    bool up = false;
  };
  static TlsOnly*& server() {
    static TlsOnly* s = nullptr;
    return s;
  }
  static void SetUpTestSuite() {
    ProgramThroughJumpHost::SetUpTestSuite();
    auto* s = server() = new TlsOnly;
    const std::string d = s->certs.path.string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const bool made =
        qvtest::run("cd " + d + " && openssl req -x509" + ec + " -days 2 -subj '/CN=bastion test ca'" +
                    " -keyout ca.key -out ca.crt >/dev/null 2>&1") == 0 &&
        qvtest::run("cd " + d + " && openssl req -x509" + ec + " -days 2 -subj '/CN=someone else'" +
                    " -keyout wrong-ca.key -out wrong-ca.crt >/dev/null 2>&1") == 0 &&
        qvtest::run("cd " + d + " && openssl req" + ec + " -subj '/CN=localhost' -keyout server.key" +
                    " -out server.csr >/dev/null 2>&1 && printf 'subjectAltName=DNS:localhost\\n' > server.ext" +
                    " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2" +
                    " -extfile server.ext -out server.crt >/dev/null 2>&1") == 0;
    if (!made || !fs::exists("/usr/lib/postgresql/15/bin/postgres")) return;
    s->cluster.script = std::string(QV_SOURCE_DIR) + "/scripts/pg-test-cluster";
    s->up = s->cluster.make_dir("qv-tls-only") && s->cluster.start("--hostssl-only --certs " + d, {"PGT_PORT"});
  }
  static void TearDownTestSuite() {
    if (server() && !server()->cluster.dir.empty()) server()->cluster.stop();
    delete server();
    server() = nullptr;
    ProgramThroughJumpHost::TearDownTestSuite();
  }
  void SetUp() override {
    ProgramThroughJumpHost::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(server()->up) << "the TLS-only server did not start";
  }
  static std::string fact(const char* key) { return server()->cluster.fact(key); }
  static std::string ca(const char* file) { return (server()->certs.path / file).string(); }
  static std::string verify(const std::string& ca_file) {
    return R"({"mode":"verify","data":{"caFile":)" + quoted(ca_file) + "}}";
  }

  // Saves a connection to the TLS-only server at `host`, through the jump
  // host or directly, and answers its id.
  std::string save_to(const std::string& host, const std::string& tls, bool tunnelled) {
    Json draft = parse_json(this->draft(Jump{.key = sshd()->key})).value();
    draft.set("host", host);
    draft.set("port", Json(static_cast<std::int64_t>(std::stoi(fact("PGT_PORT")))));
    draft.set("database", fact("PGT_DATABASE"));
    draft.set("username", fact("PGT_USER"));
    draft.set("tls", parse_json(tls).value());
    if (!tunnelled) {
      draft.set("tunnel", Json());
      draft.set("hostKey", Json());
    }
    Json args = Json::object();
    args.push("draft", std::move(draft));
    args.push("secrets", parse_json(R"({"password":)" + quoted(fact("PGT_PASSWORD")) +
                                    R"(,"keyPassphrase":null,"tunnelPassword":null})")
                             .value());
    return text_at(call_data(home.call("save_connection", write_json(args))), "id");
  }
  // Whether a backend of the TLS-only server is inside pg_sleep now.
  static bool sleeping_there() {
    const std::string cmd =
        "PGPASSWORD=" + fact("PGT_SUPERPASS") + " psql -X -q -v ON_ERROR_STOP=1 -h " + fact("PGT_SOCKET_DIR") + " -p " +
        fact("PGT_PORT") + " -U " + fact("PGT_SUPERUSER") + " -d " + fact("PGT_DATABASE") +
        " -c 'select 1 / count(*) from pg_stat_activity where wait_event = $$PgSleep$$'" + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
};

TEST_F(ProgramThroughJumpHostToATlsOnlyServer, TlsIsNegotiatedOnTheForwardedChannelAndCheckedAgainstTheServersName) {
  start();
  const std::string ssl_in_use = "select ssl from pg_stat_ssl where pid = pg_backend_pid()";
  struct Opens {
    const char* what;
    std::string host, tls;
  };
  // The certificate names "localhost" alone, and the jump host is
  // "127.0.0.1": it is checked against the connection's host, not the jump
  // host's nor the channel's loopback end.
  for (const Opens& c : {Opens{"verify with the right CA", "localhost", verify(ca("ca.crt"))},
                         Opens{"encrypt, the name unchecked", "127.0.0.1", R"({"mode":"encrypt"})"}}) {
    const std::string session = open_ok(save_to(c.host, c.tls, true));
    EXPECT_FALSE(session.empty()) << c.what;
    if (session.empty()) continue;
    EXPECT_EQ(value_of(session, ssl_in_use), R"(["t"])") << c.what;
    close(session);
  }

  struct Refused {
    const char* what;
    std::string host, tls;
    const char* words;  // what the direct road's sentence says
  };
  for (const Refused& c : {Refused{"a CA that did not sign the certificate", "127.0.0.1", verify(ca("wrong-ca.crt")),
                                   "certificate verify failed"},
                           Refused{"a host the certificate does not name", "127.0.0.1", verify(ca("ca.crt")),
                                   "server certificate for \"localhost\""},
                           Refused{"no TLS at all", "127.0.0.1", R"({"mode":"off"})", "no encryption"}}) {
    auto direct = open(save_to(c.host, c.tls, false));
    auto tunnelled = open(save_to(c.host, c.tls, true));
    const Json e = error_of(tunnelled.second);
    EXPECT_EQ(text_at(e, "kind"), "Connection") << c.what << ": " << tunnelled.second;
    EXPECT_TRUE(contains(message_of(e), c.words)) << c.what << ": " << tunnelled.second;
    EXPECT_EQ(e, error_of(direct.second)) << c.what << ": the direct road says " << direct.second;
  }

  // A cancel travels through a channel of its own, encrypted the same way.
  const std::string session = open_ok(save_to("localhost", verify(ca("ca.crt")), true));
  ASSERT_FALSE(session.empty());
  const std::string request = begin(session);
  Proc sleep({QV_CALL, "execute_query", execute_args(session, request, "select pg_sleep(30)")}, home.env());
  ASSERT_TRUE(eventually([] { return sleeping_there(); }));
  EXPECT_EQ(home.call("cancel_query", R"({"requestId":")" + request + "\"}").first, 0);
  auto [status, lines] = Proc::rest(sleep);
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(text_at(error_of(lines.back()), "kind"), "Cancelled") << lines.back();
  EXPECT_EQ(value_of(session, ssl_in_use), R"(["t"])");
  close(session);
}

}  // namespace jump_host_checks
