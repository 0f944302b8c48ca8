#include <gtest/gtest.h>

#include <sys/stat.h>

#include "qv/diag/crash_delivery.h"
#include "qv/diag/messages.h"
#include "qv/http/client.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/store/log.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace qv::diag {
namespace {

namespace fs = std::filesystem;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

CrashReport record(std::uint64_t at, std::optional<std::string> location = "src/a.cpp:1:2") {
  CrashReport r;
  r.version = "0.1.0";
  r.os = "linux";
  r.arch = "x86_64";
  r.location = std::move(location);
  r.class_ = PanicClass::OptionUnwrap;
  r.thread = "main";
  r.at = at;
  r.build = "development";
  return r;
}

void write_crashes(const fs::path& folder, const std::vector<CrashReport>& rs) {
  std::string text;
  for (const auto& r : rs) text += crash_line(r);
  qvtest::write_file(folder / "crashes.jsonl", text);
}

TEST(CrashMark, NumberRule) {
  struct Case {
    const char* text;
    bool blanks;
    std::optional<unsigned long long> value;
  } cases[] = {{"123", false, 123},
               {"+007", false, 7},
               {" 42\n", true, 42},
               {" 42", false, std::nullopt},
               {"-1", true, std::nullopt},
               {"", true, std::nullopt},
               {"1a", true, std::nullopt},
               {"+", true, std::nullopt},
               {"\xC2\xA0"
                "5",
                true, 5}};
  for (const auto& c : cases) {
    auto v = read_mark_number(c.text, c.blanks);
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v && c.value) EXPECT_EQ(static_cast<unsigned long long>(*v), *c.value) << c.text;
  }
  EXPECT_FALSE(read_mark_number("340282366920938463463374607431768211456", false));  // 2^128
  EXPECT_TRUE(read_mark_number("340282366920938463463374607431768211455", false));
}

TEST(CrashMark, IsWritten0600AndNeverThroughALink) {
  qvtest::TempDir dir("mark");
  // A mark left readable by others by an older build or by hand.
  qvtest::write_file(dir.path / "crashes.sent", "not a number");
  ::chmod((dir.path / "crashes.sent").c_str(), 0644);
  write_crash_mark(dir.path, "5");
  struct stat sb {};
  ASSERT_EQ(::stat((dir.path / "crashes.sent").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(read_crash_mark(dir.path), std::optional<unsigned __int128>(5));

  std::filesystem::remove(dir.path / "crashes.sent");
  qvtest::write_file(dir.path / "elsewhere", "kept");
  std::filesystem::create_symlink(dir.path / "elsewhere", dir.path / "crashes.sent");
  write_crash_mark(dir.path, "6");
  EXPECT_EQ(qvtest::read_file(dir.path / "elsewhere"), "kept");
}

TEST(UnsentCrashes, OnlyRecordsLaterThanTheMark) {
  qvtest::TempDir dir("unsent");
  write_crashes(dir.path, {record(100), record(200), record(300), record(200, std::nullopt)});
  // No mark yet: it becomes now, and nothing written before is sent.
  EXPECT_TRUE(unsent_crashes(dir.path, true, "999").empty());
  EXPECT_EQ(qvtest::read_file(dir.path / "crashes.sent"), "999");
  struct stat sb {};
  ASSERT_EQ(::stat((dir.path / "crashes.sent").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  write_crash_mark(dir.path, "199");
  auto sent = unsent_crashes(dir.path, true, "999");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].report.at, 200u);
  EXPECT_EQ(sent[1].report.at, 300u);
  EXPECT_EQ(sent[2].report.location, std::nullopt);

  write_crash_mark(dir.path, "300");
  EXPECT_TRUE(unsent_crashes(dir.path, true, "999").empty());  // equal is not later

  EXPECT_TRUE(unsent_crashes(dir.path, false, "999").empty());
  EXPECT_FALSE(fs::exists(dir.path / "crashes.sent"));

  // A time past 64 bits is still a time: read by the mark's rule, its event
  // carries its whole seconds, and its mark is its text.
  std::string far = crash_line(record(1));
  far.replace(far.find("\"at\":\"1\""), 8, "\"at\":\"+18446744073709551616\"");
  qvtest::write_file(dir.path / "crashes.jsonl", far);
  write_crash_mark(dir.path, "999");
  auto beyond = unsent_crashes(dir.path, true, "999");
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(beyond[0].at, "+18446744073709551616");
  EXPECT_EQ(write_json(*panic_event(beyond[0].report, "id", beyond[0].when).find("timestamp")), "18446744073709551");
}

// A line holding the record's values as an array is a record like any other:
// sent when later than the mark, its `at` kept as the line holds it.
TEST(UnsentCrashes, ArrayLinesAreRecordsToo) {
  qvtest::TempDir dir("unsent-arrays");
  const std::string values = R"("0.1.0","linux","x86_64",null,"optionUnwrap","main")";
  qvtest::write_file(dir.path / "crashes.jsonl",
                     crash_line(record(200)) + "[" + values + R"(,"+0300","development"])" + "\n" + "[" + values +
                         R"(,"400"])" + "\n" +                                   // seven values
                         "[" + values + R"(,"500","development","x"])" + "\n" +  // nine
                         "[" + values + "]\n");
  write_crash_mark(dir.path, "199");
  auto sent = unsent_crashes(dir.path, true, "999");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].report, record(200));
  EXPECT_EQ(sent[1].report, record(300, std::nullopt));
  EXPECT_EQ(sent[1].at, "+0300");
  EXPECT_EQ(static_cast<unsigned long long>(sent[1].when), 300u);
}

TEST(CrashEvents, APanicEventWithoutLocationCarriesThreeTags) {
  auto e = write_json(panic_event(record(1772355907999, std::nullopt), "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(
      e,
      R"({"contexts":{"os":{"name":"linux"}},"environment":"production","event_id":"0123456789abcdef0123456789abcdef",)"
      R"("exception":{"values":[{"mechanism":{"handled":false,"type":"panic"},"type":"OptionUnwrap"}]},)"
      R"("level":"fatal","platform":"native","release":"quorvantel@0.1.0",)"
      R"("tags":{"arch":"x86_64","build":"development","thread":"main"},"timestamp":1772355907})");
  AppInfo info;
  info.version = "0.1.0";
  info.os = "linux";
  info.arch = "x86_64";
  auto w = write_json(window_fault_event(info, "grid.header", "id", 5500));
  EXPECT_NE(w.find(R"("mechanism":{"handled":false,"type":"window"},"type":"grid.header")"), std::string::npos);
  EXPECT_NE(w.find(R"("level":"error")"), std::string::npos);
  EXPECT_NE(w.find(R"("tags":{"arch":"x86_64"},"timestamp":5})"), std::string::npos);
  auto id = new_event_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id[12], '4');
}

TEST(CrashEvents, AnswersClassified) {
  struct Case {
    std::optional<long> status;
    Outcome outcome;
  } cases[] = {{200, Outcome::Delivered}, {204, Outcome::Delivered}, {400, Outcome::GivenUp},
               {413, Outcome::GivenUp},   {302, Outcome::GivenUp},   {429, Outcome::TryLater},
               {500, Outcome::TryLater},  {503, Outcome::TryLater},  {std::nullopt, Outcome::TryLater}};
  for (const auto& c : cases) EXPECT_EQ(classify_answer(c.status), c.outcome) << c.status.value_or(0);
}

// The crash-report service: a peer on loopback that answers each envelope
// with the status the test scripted.
class CrashService : public ::testing::Test {
 protected:
  qvtest::TempDir dir{"crashsvc"};
  std::vector<int> statuses;  // one per request, the last repeated
  // Sent as it stands in place of every answer, when set.
  std::optional<std::string> raw;
  std::unique_ptr<HttpPeer> peer;
  rt::Runtime runtime;
  rt::FakeClock clock{1772355907042};
  std::unique_ptr<http::Client> client;
  CrashTarget target;
  AppInfo info;
  std::vector<store::LogEvent> logs;
  store::LogSink previous;

  void SetUp() override {
    peer = std::make_unique<HttpPeer>([this](const PeerRequest&) {
      std::size_t n = peer_count++;
      PeerAnswer a;
      a.status = statuses.empty() ? 200 : statuses[std::min(n, statuses.size() - 1)];
      a.raw = raw;
      return a;
    });
    runtime.start();
    client = std::make_unique<http::Client>(runtime, http::ClientOptions{});
    const std::string host = "127.0.0.1:" + std::to_string(peer->port());
    target = {"http://" + host + "/api/7/envelope/", "0123456789abcdef0123456789abcdef",
              "http://0123456789abcdef0123456789abcdef@" + host + "/7"};
    info.version = "0.1.0";
    info.os = "linux";
    info.arch = "x86_64";
    previous = store::set_log_sink([this](const store::LogEvent& e) {
      std::lock_guard l(logs_m);
      logs.push_back(e);
    });
  }
  void TearDown() override { store::set_log_sink(previous); }
  void deliver() {
    qvtest::run_on(runtime, deliver_crash_batch(*client, runtime, clock, target, dir.path, info, true));
  }
  std::size_t warnings() {
    std::lock_guard l(logs_m);
    std::size_t n = 0;
    for (auto& e : logs) n += e.message == msg::kNotDelivered;
    return n;
  }
  std::atomic<std::size_t> peer_count{0};
  std::mutex logs_m;
};

TEST_F(CrashService, AnEnvelopeCarriesItsAuthHeaderAndThreeLinesThenTheMarkMoves) {
  write_crashes(dir.path, {record(1000)});
  write_crash_mark(dir.path, "999");
  deliver();
  auto reqs = peer->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/7/envelope/");
  EXPECT_EQ(
      reqs[0].header("X-Sentry-Auth"),
      std::optional<std::string>(
          "Sentry sentry_version=7, sentry_client=quorvantel/0.1.0, sentry_key=0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(reqs[0].header("Content-Type"), std::optional<std::string>("application/x-sentry-envelope"));
  // The two headers go out in this order.
  std::vector<std::string> names;
  for (auto& [k, v] : reqs[0].headers) names.push_back(k);
  auto auth = std::find(names.begin(), names.end(), "X-Sentry-Auth");
  auto type = std::find(names.begin(), names.end(), "Content-Type");
  EXPECT_LT(auth, type);
  const std::string& body = reqs[0].body;
  ASSERT_EQ(std::count(body.begin(), body.end(), '\n'), 3);
  EXPECT_EQ(body.back(), '\n');
  auto head = parse_json(body.substr(0, body.find('\n')));
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->find("dsn")->as_string(), target.dsn);
  EXPECT_EQ(head->find("sent_at")->as_string(), "2026-03-01T09:05:07.042Z");
  EXPECT_NE(body.find("\n{\"type\":\"event\"}\n"), std::string::npos);
  EXPECT_EQ(qvtest::read_file(dir.path / "crashes.sent"), "1000");
  EXPECT_EQ(warnings(), 0u);
}

// The mark moved past a record is that record's `at` as the record holds
// it, leading zeros and a "+" included.
TEST_F(CrashService, TryLaterKeepsTheMarkAndGivingUpMovesIt) {
  struct Case {
    std::vector<int> statuses;
    std::string mark;
    std::size_t requests;
    std::string second_at = "2000";  // the second record's `at`, as written
  } cases[] = {
      {{429}, "999", 1},
      {{503}, "999", 1},
      {{500}, "999", 1},
      {{400}, "2000", 2},
      {{413}, "2000", 2},
      {{200, 503}, "1000", 2},
      {{200}, "0002000", 2, "0002000"},
      {{200}, "+2000", 2, "+2000"},
  };
  for (const auto& c : cases) {
    statuses = c.statuses;
    peer_count = 0;
    std::size_t before = peer->requests().size();
    std::string second = crash_line(record(2000));
    second.replace(second.find("\"at\":\"2000\""), 11, "\"at\":\"" + c.second_at + "\"");
    qvtest::write_file(dir.path / "crashes.jsonl", crash_line(record(1000)) + second);
    write_crash_mark(dir.path, "999");
    deliver();
    EXPECT_EQ(qvtest::read_file(dir.path / "crashes.sent"), c.mark) << c.statuses[0];
    EXPECT_EQ(peer->requests().size() - before, c.requests) << c.statuses[0];
  }
}

// An answer that broke off inside its head never said the report arrived,
// though its status line did: the report is kept for the next try.
TEST_F(CrashService, AnAnswerCutInsideItsHeadKeepsTheMark) {
  raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCon";
  write_crashes(dir.path, {record(1000)});
  write_crash_mark(dir.path, "999");
  deliver();
  EXPECT_EQ(peer->requests().size(), 1u);
  EXPECT_EQ(qvtest::read_file(dir.path / "crashes.sent"), "999");
  EXPECT_EQ(warnings(), 1u);
}

TEST_F(CrashService, ARefusedConnectionKeepsTheMarkAndWarnsWithoutStatus) {
  qvtest::ClosedPort closed;
  target.envelope = "http://127.0.0.1:" + std::to_string(closed.port) + "/api/7/envelope/";
  write_crashes(dir.path, {record(1000)});
  write_crash_mark(dir.path, "999");
  deliver();
  EXPECT_EQ(qvtest::read_file(dir.path / "crashes.sent"), "999");
  std::lock_guard l(logs_m);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().target, msg::kTelemetryTarget);
  EXPECT_EQ(logs.back().fields,
            (std::vector<std::pair<std::string, std::string>>{{"what", "report"}, {"status", "none"}}));
}

}  // namespace
}  // namespace qv::diag
