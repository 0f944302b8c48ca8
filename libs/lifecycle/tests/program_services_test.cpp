// The service objects that the program's start-up makes, each reached through
// the running program with qv-call. The command tests hand their own service
// objects to the commands; a service that only a fixture made would pass
// those tests and be missing for every user, so each is asked for here, from
// the program itself, by an answer that only the wired service gives.
#include <sys/socket.h>

#include "program_fixture.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace service_checks {

// A connection form's draft (the fields the form sends).
std::string draft(const std::string& kind, const std::string& database, std::uint16_t port,
                  const std::string& tunnel = "null") {
  const bool file = kind == "sqlite";
  return write_json(connection_draft({{"name", "probe"},
                                      {"kind", kind},
                                      {"host", file ? "" : "127.0.0.1"},
                                      {"port", Json(port)},
                                      {"database", database},
                                      {"username", file ? "" : "someone"},
                                      {"tunnel", parse_json(tunnel).value()}}));
}
const std::string kNoSecrets = R"({"password":null,"keyPassphrase":null,"tunnelPassword":null})";

class ProgramServices : public ProgramTest {
 protected:
  void SetUp() override {
    home.extra["SSH_AUTH_SOCK"] = "";
    ASSERT_NO_FATAL_FAILURE(start_program(""));
  }
  // Calls as the connections window does (its file paths need no dialog).
  std::pair<int, std::string> from_form(const std::string& command, const std::string& json) {
    Proc p({QV_CALL, "--window", "connections", command, json}, home.env());
    std::string out = p.line();
    return {p.wait(), out};
  }
  static Json error_of(const std::pair<int, std::string>& called) {
    auto parsed = parse_json(called.second);
    const Json* e = parsed.ok() ? parsed->find("error") : nullptr;
    return e ? *e : Json();
  }
  static std::string message_of(const Json& error) {
    const Json* data = error.find("data");
    return data ? text_at(*data, "message") : std::string();
  }
};

TEST_F(ProgramServices, EveryServiceOfTheStartUpAnswers) {
  // A loopback port that refuses connections for the whole test.
  std::uint16_t closed_port = 0;
  const int closed = qvtest::bind_loopback(closed_port);
  const std::string file = (home.dir.path / "probe.db").string();
  std::ofstream(file).flush();  // an empty file is an empty SQLite database
  const std::string jump = R"({"host":"127.0.0.1","port":)" + std::to_string(closed_port) +
                           R"(,"username":"someone","auth":{"method":"agent"}})";

  // The driver table: a kind the build carries opens.
  {
    SCOPED_TRACE("the session registry's driver table");
    call_data(
        from_form("test_connection", R"({"draft":)" + draft("sqlite", file, 0) + R"(,"secrets":)" + kNoSecrets + "}"));
  }
  // The SSH tunnel opener: the jump host is dialled (and refuses), where a
  // registry without an opener answers "this build opens no SSH tunnels".
  {
    SCOPED_TRACE("the session registry's SSH tunnel opener");
    auto tried = from_form("test_connection", R"({"draft":)" + draft("postgres", "shop", 5432, jump) +
                                                  R"(,"secrets":)" + kNoSecrets + "}");
    Json e = error_of(tried);
    EXPECT_EQ(text_at(e, "kind"), "Tunnel") << tried.second;
    EXPECT_TRUE(message_of(e).starts_with("ssh connection failed: ")) << tried.second;
  }
  // The settings' holders: what is saved is in force in the session
  // registry (a new session takes the commit mode saved).
  {
    SCOPED_TRACE("the settings handed to the session registry");
    Json settings = call_data(home.call("get_settings"));
    settings.set("sessionCommitMode", Json("manual"));
    call_data(home.call("save_settings", R"({"settings":)" + write_json(settings) + "}"));
  }
  // A saved connection's session: the store, the registry and the
  // catalogue cache over it.
  {
    SCOPED_TRACE("the store, the registry and the catalogue cache over its sessions");
    Json saved = call_data(
        from_form("save_connection", R"({"draft":)" + draft("sqlite", file, 0) + R"(,"secrets":)" + kNoSecrets + "}"));
    Json info =
        call_data(home.call("open_session", R"({"connectionId":")" + text_at(saved, "id") + R"(","given":null})"));
    EXPECT_EQ(text_at(info, "commitMode"), "manual") << write_json(info);
    const std::string session = text_at(info, "id");
    Json children = call_data(home.call("tree_children", R"({"sessionId":")" + session + R"(","path":[]})"));
    EXPECT_TRUE(children.is_array() && !children.as_array().empty()) << write_json(children);
    call_data(home.call("close_session", R"({"sessionId":")" + session + "\"}"));
  }
  ::close(closed);
}

}  // namespace service_checks
