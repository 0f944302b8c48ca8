// Sharing through the running program and qv-call: starting on a port the
// system picks, the certificate the listener serves, pairing with curl, the
// state the window draws, and stopping.
#include "program_support.h"
#include "qv/core/json.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;

namespace {

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

class SharingProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program = std::make_unique<Proc>(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
  }
  void TearDown() override {
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }
  // The answer's data, and whether the command succeeded. The sharing
  // window's commands are a child window's; who_is_here is the main window's.
  std::pair<bool, Json> call(const std::string& command, const std::string& json = "{}") {
    std::vector<std::string> argv{QV_CALL, "--window", "settings", command, json};
    if (command == "who_is_here") argv = {QV_CALL, command, json};
    Proc p(argv, home.env());
    auto [status, lines] = Proc::rest(p);
    if (lines.empty()) return {false, Json()};
    auto answer = parse_json(lines.back());
    if (!answer) return {false, Json()};
    const Json* d = answer->find("data");
    if (!d) d = answer->find("error");
    return {status == 0, d ? *d : *answer};
  }
  std::string curl(const std::string& args) { return sh("curl -sk --max-time 30 " + args + " 2>&1"); }
  std::string url(const std::string& path) { return "'https://127.0.0.1:" + std::to_string(port) + path + "'"; }

  Home home;
  std::unique_ptr<Proc> program;
  std::uint16_t port = 0;
};

}  // namespace

TEST_F(SharingProgram, StartPairReadAndStop) {
  auto [ok, state] = call("start_sharing", R"({"port":0})");
  ASSERT_TRUE(ok) << write_json(state);
  const std::string at = state.find("reachable_at")->as_string();
  port = static_cast<std::uint16_t>(std::stoi(at.substr(at.rfind(':') + 1)));
  ASSERT_NE(port, 0);
  const std::string fingerprint = state.find("fingerprint")->as_string();
  EXPECT_EQ(fingerprint.size(), 95u);

  // The served certificate: OpenSSL's SHA-256 fingerprint in lower case, and its names.
  std::string pem = sh("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                       " </dev/null 2>/dev/null | openssl x509 -outform PEM");
  std::string fp = sh("echo '" + pem + "' | openssl x509 -noout -fingerprint -sha256");
  fp = fp.substr(fp.find('=') + 1, 95);
  for (auto& c : fp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(fp, fingerprint);
  std::string text = sh("echo '" + pem + "' | openssl x509 -noout -ext subjectAltName");
  EXPECT_TRUE(contains(text, "DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1")) << text;
  const std::string lan = at.substr(0, at.rfind(':'));
  if (lan != "127.0.0.1") EXPECT_TRUE(contains(text, "IP Address:" + lan)) << text;
  else EXPECT_FALSE(contains(text.substr(text.find("127.0.0.1") + 9), "127.0.0.1")) << "no duplicate: " << text;

  // Before pairing.
  std::string hello = curl("-i " + url("/hello"));
  EXPECT_TRUE(contains(hello, "HTTP/1.1 401")) << hello;
  EXPECT_TRUE(contains(hello, "{\"refused\":\"unknown\"}"));
  EXPECT_TRUE(contains(hello, "Date: "));

  auto [offered_ok, offered] = call("offer_pairing");
  const std::string code = offered.find("code")->as_string();
  ASSERT_EQ(code.size(), 6u);
  std::string paired = curl("-H 'Content-Type: application/json' --data '{\"code\":\"" + code +
                            "\",\"name\":\"phone\"}' " + url("/pair"));
  auto pj = parse_json(paired);
  ASSERT_TRUE(pj.ok()) << paired;
  const std::string token = pj->find("token")->as_string();
  const std::string id = pj->find("id")->as_string();
  EXPECT_EQ(curl("-H 'Authorization: Bearer " + token + "' " + url("/hello")),
            "{\"id\":\"" + id + "\",\"name\":\"phone\"}");
  std::string gate = curl("-H 'Authorization: Bearer " + token +
                          "' -H 'Content-Type: application/json' --data "
                          "'{\"cmd\":\"execute_query\"}' -w ' %{http_code}' " +
                          url("/ask"));
  EXPECT_TRUE(contains(gate, "execute_query is not something a paired device may ask for")) << gate;
  EXPECT_TRUE(gate.ends_with(" 403")) << gate;

  auto [listed_ok, listed] = call("sharing_state");
  std::string listed_text = write_json(listed);
  EXPECT_TRUE(contains(listed_text, "\"name\":\"phone\"")) << listed_text;
  EXPECT_FALSE(contains(listed_text, token));
  EXPECT_FALSE(contains(listed_text, "token"));
  auto [here_ok, here] = call("who_is_here");
  EXPECT_EQ(write_json(here), R"([{"name":"phone","open":[]}])");
  auto [allowed_ok, allowed] = call("allow_device_to_write", "{\"device\":\"" + id + "\",\"allowed\":true}");
  EXPECT_TRUE(contains(write_json(allowed), "\"may_write\":true"));

  // Stop, start: the same certificate; the pairing is kept.
  auto [stopped_ok, stopped] = call("stop_sharing");
  EXPECT_TRUE(stopped.find("reachable_at")->is_null());
  EXPECT_EQ(write_json(call("stop_sharing").second), write_json(stopped));
  EXPECT_TRUE(contains(curl("-w '%{http_code}' " + url("/hello")), "000"));
  auto [again_ok, again] = call("start_sharing", R"({"port":0})");
  EXPECT_EQ(again.find("fingerprint")->as_string(), fingerprint);
  auto [forgot_ok, forgot] = call("forget_device", "{\"device\":\"" + id + "\"}");
  EXPECT_TRUE(forgot.find("devices")->as_array().empty());
  call("stop_sharing");
}

TEST_F(SharingProgram, APortAnotherSocketHoldsLeavesSharingOff) {
  std::uint16_t taken = 0;
  int fd = qvtest::listen_loopback(taken);
  auto [ok, error] = call("start_sharing", "{\"port\":" + std::to_string(taken) + "}");
  ::close(fd);
  EXPECT_FALSE(ok);
  const std::string text = write_json(error);
  EXPECT_TRUE(contains(text, "0.0.0.0:" + std::to_string(taken) + " could not be listened on: ")) << text;
  EXPECT_TRUE(contains(text, "\"kind\":\"Connection\"")) << text;
  EXPECT_TRUE(contains(text, "\"retriable\":false")) << text;
  auto [state_ok, state] = call("sharing_state");
  EXPECT_TRUE(state.find("reachable_at")->is_null());
}
