// What the sharing server's tests share: a scripted Answerer, door files in
// memory, a Sharing on loopback, and the clients the tests dial with (curl,
// openssl s_client, the Python clients beside this file).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/runtime/runtime.h"
#include "qv/serve/sharing.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace servetest {

using namespace qv;
using namespace qv::serve;
using boost::asio::awaitable;

class ScriptedAnswerer final : public Answerer {
 public:
  // The gate lets through what the program's answerer takes: here every
  // command but those the test turns away.
  bool may_ask(std::string_view cmd) const override { return !turned_away.contains(cmd); }
  awaitable<Result<Answered, AppError>> answer(DeviceId device, bool may_write, std::string cmd, Json args) override {
    std::optional<rt::CancelSignal> wait_for;
    {
      std::lock_guard l(m);
      if (cmd == held_cmd && hold) {
        wait_for = hold;
        arrived.set_value();
      }
    }
    // A held question answers once the test releases it.
    if (wait_for) co_await wait_for->wait();
    std::lock_guard l(m);
    asked.push_back({device, may_write, cmd, args});
    if (auto it = failures.find(cmd); it != failures.end()) co_return err(it->second);
    if (auto it = answers.find(cmd); it != answers.end()) co_return Answered{it->second};
    if (auto it = written.find(cmd); it != written.end()) co_return Answered{WrittenJson{it->second}};
    co_return Answered{Json()};
  }
  awaitable<void> let_go(DeviceId device) override {
    std::lock_guard l(m);
    let_go_of.push_back(device);
    co_return;
  }
  awaitable<std::vector<std::string>> device_holdings(DeviceId device) override {
    std::lock_guard l(m);
    co_return holdings[device];
  }
  awaitable<std::vector<std::string>> host_holdings() override {
    std::lock_guard l(m);
    co_return host;
  }

  struct Asked {
    DeviceId device;
    bool may_write;
    std::string cmd;
    Json args;
  };
  std::set<std::string, std::less<>> turned_away = {"execute_query"};
  std::mutex m;
  std::string held_cmd;
  std::optional<rt::CancelSignal> hold;
  std::promise<void> arrived;
  std::map<std::string, Json> answers;
  std::map<std::string, std::string> written;  // answers already written, sent as they are
  std::map<std::string, AppError> failures;
  std::map<DeviceId, std::vector<std::string>> holdings;
  std::vector<std::string> host;
  std::vector<Asked> asked;
  std::vector<DeviceId> let_go_of;

  std::vector<DeviceId> let_go_so_far() {
    std::lock_guard l(m);
    return let_go_of;
  }
};

class MemoryDoorFiles final : public DoorFiles {
 public:
  std::optional<DoorFile> file(std::string_view path) const override {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> door_page_policy() const override { return policy; }
  std::map<std::string, DoorFile> files{{"/door.html", {"<!doctype html><title>door</title>", "text/html"}},
                                        {"/index.html", {"<!doctype html><title>main</title>", "text/html"}},
                                        {"/served-by-the-door.js", {"window.door=1;", "text/javascript"}}};
  std::optional<std::string> policy = door_policy_from("default-src 'self'; connect-src 'self' ws://x");
};

// One HTTP answer as curl -i printed it.
struct Reply {
  int status = 0;
  bool continued = false;  // a 100 Continue came first
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      std::string a = k, b = name;
      for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (a == b) return v;
    }
    return "";
  }
  bool has(const std::string& name) const { return !header(name).empty(); }
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// curl -sk -i against loopback; `extra` holds further arguments.
inline Reply curl(std::uint16_t port, const std::string& path, const std::string& extra = "") {
  std::string out;
  qvtest::run(
      "curl -sk -i --http1.1 --max-time 60 " + extra + " " + quote("https://127.0.0.1:" + std::to_string(port) + path),
      &out);
  Reply r;
  // A 100 Continue or several answers: the last head counts.
  std::size_t at = 0;
  for (;;) {
    auto end = out.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    std::string head = out.substr(at, end - at);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (line.rfind("HTTP/", 0) != 0) break;
    r.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    r.headers.clear();
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), v);
    }
    at = end + 4;
    if (r.status != 100) break;
    r.continued = true;
  }
  r.body = out.substr(std::min(at, out.size()));
  return r;
}

inline std::string json_post(const std::string& body, const std::string& more = "") {
  return "-X POST -H 'Content-Type: application/json' --data-binary " + quote(body) + " " + more;
}

inline std::string bearer(const std::string& token) { return "-H " + quote("Authorization: Bearer " + token); }

// A Python client's printed lines.
inline std::vector<std::string> python(const std::string& args) {
  std::string out;
  qvtest::run(std::string("/usr/bin/python3 ") + QV_SERVE_PY + " " + args + " 2>&1", &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A Python client left running, for a test that acts between its lines.
inline FILE* python_started(const std::string& args) {
  return popen((std::string("/usr/bin/python3 ") + QV_SERVE_PY + " " + args + " 2>&1").c_str(), "r");
}

// This process's resident memory.
inline std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// One line a client left running printed, without its line end.
inline std::string read_line(FILE* f) {
  char line[512] = {};
  if (!fgets(line, sizeof line, f)) return "";
  std::string l = line;
  if (!l.empty() && l.back() == '\n') l.pop_back();
  return l;
}

// A Sharing with a scripted answerer on 127.0.0.1.
struct Served {
  explicit Served(rt::Clock* clock = nullptr, ListenerLimits limits = {},
                  DoorwayRandom random = system_doorway_random(), std::string bind_address = "127.0.0.1") {
    runtime.start();
    SharingOptions o;
    o.clock = clock;
    o.lan_address = [] { return std::string("10.251.0.1"); };
    o.random = std::move(random);
    o.limits = limits;
    o.bind_address = std::move(bind_address);
    sharing = std::make_unique<Sharing>(runtime, answerer, files, std::move(o));
  }
  ~Served() {
    if (sharing) qvtest::run_on(runtime, sharing->stop());
    sharing.reset();
  }
  SharingState start() {
    auto s = qvtest::run_on(runtime, sharing->start(0));
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : display_app_error(s.error()));
    if (!s.ok()) return {};
    auto at = s->reachable_at.value_or(":0");
    port = static_cast<std::uint16_t>(std::stoi(at.substr(at.rfind(':') + 1)));
    return *s;
  }
  std::string offer() { return qvtest::run_on(runtime, sharing->offer()).code.value_or(""); }
  // Pairs a device through POST /pair; answers {id, token}.
  std::pair<std::string, std::string> pair(const std::string& name = "laptop") {
    std::string code = offer();
    Reply r = curl(port, "/pair", json_post("{\"code\":\"" + code + "\",\"name\":\"" + name + "\"}"));
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = parse_json(r.body);
    if (!j || !j->find("id") || !j->find("token")) return {};
    return {j->find("id")->as_string(), j->find("token")->as_string()};
  }

  rt::Runtime runtime;
  std::shared_ptr<ScriptedAnswerer> answerer = std::make_shared<ScriptedAnswerer>();
  std::shared_ptr<MemoryDoorFiles> files = std::make_shared<MemoryDoorFiles>();
  std::unique_ptr<Sharing> sharing;
  std::uint16_t port = 0;
};

// A count_rows question sent with curl that the answerer holds until the
// test cancels `hold`: answers the running client once the question has
// reached the answerer.
inline FILE* ask_held_count(Served& s, const std::string& token) {
  s.answerer->answers["count_rows"] = Json(7);
  s.answerer->held_cmd = "count_rows";
  s.answerer->hold = rt::CancelSignal();
  auto arrived = s.answerer->arrived.get_future();
  const std::string cmd = "curl -sk -i --http1.1 --max-time 60 " + json_post(R"({"cmd":"count_rows"})", bearer(token)) +
                          " " + quote("https://127.0.0.1:" + std::to_string(s.port) + "/ask");
  FILE* client = popen(cmd.c_str(), "r");
  if (client) arrived.wait();
  return client;
}

// Everything a client left running printed, once it has ended.
inline std::string rest_of(FILE* client) {
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, client)) > 0;) out.append(buf, n);
  pclose(client);
  return out;
}

}  // namespace servetest
