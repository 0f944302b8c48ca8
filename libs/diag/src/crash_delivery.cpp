#include "qv/diag/crash_delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "qv/diag/messages.h"
#include "qv/diag/usage_events.h"
#include "qv/http/client.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/task.h"
#include "qv/store/log.h"

namespace qv::diag {

namespace fs = std::filesystem;
using boost::asio::awaitable;

inline constexpr auto kTelemetryLimit = std::chrono::seconds(10);

namespace {

// The Unicode White_Space characters, as UTF-8.
constexpr std::string_view kSpaces[] = {
    // clang-format off
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};
// clang-format on

// A record's `at`: its member in the object form, or the element at its
// field's place in the array form of the record's values.
Json* at_of(Json& doc) {
  if (doc.is_object()) return doc.find("at");
  if (!doc.is_array()) return nullptr;
  std::size_t i = 0, place = 0;
  std::apply([&](const auto&... f) { ((place = f.name == "at" ? i : place, ++i), ...); },
             desc::Describe<CrashReport>::fields());
  auto& values = doc.as_array();
  return place < values.size() ? &values[place] : nullptr;
}

std::string_view trim_unicode(std::string_view s) {
  for (bool more = true; more;) {
    more = false;
    for (auto sp : kSpaces) {
      if (s.starts_with(sp)) s.remove_prefix(sp.size()), more = true;
      if (s.ends_with(sp)) s.remove_suffix(sp.size()), more = true;
    }
  }
  return s;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

std::optional<unsigned __int128> read_mark_number(std::string_view text, bool blanks) {
  if (blanks) text = trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  const unsigned __int128 limit = ~static_cast<unsigned __int128>(0);
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = unsigned(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<unsigned __int128> read_crash_mark(const fs::path& folder) {
  auto text = read_whole(folder / kCrashMarkName);
  if (!text) return std::nullopt;
  return read_mark_number(*text, true);
}

void write_crash_mark(const fs::path& folder, std::string_view text) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  const fs::path p = folder / kCrashMarkName;
  // Never through a link planted at its name; and a mark left readable by
  // others is made the program's own again.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += std::size_t(n);
  }
  ::close(fd);
}

std::vector<UnsentCrash> unsent_crashes(const fs::path& folder, bool switch_on, std::string_view now_ms_text) {
  if (!switch_on) {
    std::error_code ec;
    fs::remove(folder / kCrashMarkName, ec);
    return {};
  }
  auto mark = read_crash_mark(folder);
  if (!mark) {
    write_crash_mark(folder, now_ms_text);
    mark = read_crash_mark(folder);
    if (!mark) return {};
  }
  auto text = read_whole(folder / kCrashFileName);
  if (!text || !is_valid_utf8(*text)) return {};
  std::vector<UnsentCrash> out;
  for (std::string_view rest = *text; !rest.empty();) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    auto doc = parse_json(line);
    if (!doc) continue;
    Json* at = at_of(*doc);
    if (!at || !at->is_string()) continue;
    auto when = read_mark_number(at->as_string(), false);
    if (!when || *when <= *mark) continue;
    std::string held = at->as_string();
    // The rest of the record through its own reader, which takes `at` as
    // 64-bit digits alone.
    constexpr auto kLargest = static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max());
    *at = Json(std::to_string(static_cast<std::uint64_t>(std::min(*when, kLargest))));
    auto r = from_json<CrashReport>(*doc);
    if (!r) continue;
    out.push_back(UnsentCrash{std::move(*r), std::move(held), *when});
  }
  return out;
}

std::string new_event_id() {
  auto u = random_uuid();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : u) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string_view exception_type(PanicClass c) {
  switch (c) {
    case PanicClass::IndexOutOfBounds: return "IndexOutOfBounds";
    case PanicClass::ArithmeticOverflow: return "ArithmeticOverflow";
    case PanicClass::SliceRange: return "SliceRange";
    case PanicClass::OptionUnwrap: return "OptionUnwrap";
    case PanicClass::BorrowConflict: return "BorrowConflict";
    case PanicClass::CapacityOverflow: return "CapacityOverflow";
    case PanicClass::Unclassified: return "Unclassified";
  }
  return "Unclassified";
}

namespace {

// The keys of each object are pushed in ascending byte order.
Json event_of(const std::string& os, const std::string& event_id, const std::string& type, std::string_view mechanism,
              std::string_view level, const std::string& version, Json tags, std::uint64_t timestamp) {
  Json name = Json::object();
  name.push("name", Json(os));
  Json contexts = Json::object();
  contexts.push("os", std::move(name));
  Json mech = Json::object();
  mech.push("handled", Json(false));
  mech.push("type", Json(std::string(mechanism)));
  Json value = Json::object();
  value.push("mechanism", std::move(mech));
  value.push("type", Json(type));
  Json values = Json::array();
  values.push_back(std::move(value));
  Json exception = Json::object();
  exception.push("values", std::move(values));
  Json e = Json::object();
  e.push("contexts", std::move(contexts));
  e.push("environment", Json("production"));
  e.push("event_id", Json(event_id));
  e.push("exception", std::move(exception));
  e.push("level", Json(std::string(level)));
  e.push("platform", Json("native"));
  e.push("release", Json("quorvantel@" + version));
  e.push("tags", std::move(tags));
  e.push("timestamp", Json(static_cast<unsigned long long>(timestamp)));
  return e;
}

}  // namespace

Json panic_event(const CrashReport& r, const std::string& event_id, unsigned __int128 at) {
  Json tags = Json::object();
  tags.push("arch", Json(r.arch));
  tags.push("build", Json(r.build));
  if (r.location) tags.push("location", Json(*r.location));
  tags.push("thread", Json(r.thread));
  const unsigned __int128 seconds = at / 1000;
  const bool fits = seconds <= static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max());
  return event_of(r.os, event_id, std::string(exception_type(r.class_)), "panic", "fatal", r.version, std::move(tags),
                  fits ? static_cast<std::uint64_t>(seconds) : 0);
}

Json window_fault_event(const AppInfo& info, const std::string& place, const std::string& event_id,
                        std::int64_t now_unix_ms) {
  Json tags = Json::object();
  tags.push("arch", Json(info.arch));
  const std::uint64_t secs = now_unix_ms > 0 ? std::uint64_t(now_unix_ms) / 1000 : 0;
  return event_of(info.os, event_id, place, "window", "error", info.version, std::move(tags), secs);
}

std::string envelope_body(const CrashTarget& target, const std::string& event_id, const Json& event,
                          const std::string& sent_at) {
  Json head = Json::object();
  head.push("dsn", Json(target.dsn));
  head.push("event_id", Json(event_id));
  head.push("sent_at", Json(sent_at));
  Json item = Json::object();
  item.push("type", Json("event"));
  return write_json(head) + "\n" + write_json(item) + "\n" + write_json(event) + "\n";
}

std::string auth_header(std::string_view version, const CrashTarget& target) {
  return "Sentry sentry_version=7, sentry_client=quorvantel/" + std::string(version) + ", sentry_key=" + target.key;
}

Outcome classify_answer(std::optional<long> status) {
  if (!status) return Outcome::TryLater;
  if (*status >= 200 && *status <= 299) return Outcome::Delivered;
  if (*status == 429 || *status >= 500) return Outcome::TryLater;
  return Outcome::GivenUp;
}

void log_not_delivered(std::string_view what, std::optional<long> status) {
  store::log_event({store::LogLevel::Warn,
                    std::string(msg::kTelemetryTarget),
                    std::string(msg::kNotDelivered),
                    {{"what", std::string(what)}, {"status", status ? std::to_string(*status) : "none"}}});
}

awaitable<bool> crash_envelope(http::Client& client, rt::Clock& clock, const AppInfo& info, const CrashTarget& target,
                               const std::string& event_id, const Json& event) {
  std::optional<long> status;
  const std::string auth = auth_header(info.version, target);
  if (!http::url_fault(target.envelope) && !http::holds_control_character(auth)) {
    http::Request req;
    req.url = target.envelope;
    req.headers = {{"X-Sentry-Auth", auth}, {"Content-Type", "application/x-sentry-envelope"}};
    req.body = envelope_body(target, event_id, event, rfc3339(clock.unix_ms()));
    req.timeout = kTelemetryLimit;
    req.fail_on_status = false;
    auto sent = co_await client.send(std::move(req));
    if (sent) status = sent->status();
  }
  const Outcome o = classify_answer(status);
  if (o != Outcome::Delivered) log_not_delivered("report", status);
  co_return o == Outcome::TryLater;
}

awaitable<void> deliver_crash_batch(http::Client& client, rt::Runtime& runtime, rt::Clock& clock,
                                    const CrashTarget& target, const fs::path& folder, const AppInfo& info,
                                    bool switch_on) {
  const std::string now = std::to_string(std::max<std::int64_t>(0, clock.unix_ms()));
  auto job = [folder, switch_on, now] { return unsent_crashes(folder, switch_on, now); };
  auto batch = co_await rt::run_blocking(runtime, std::move(job));
  if (!batch) co_return;
  for (const auto& c : *batch) {
    const std::string id = new_event_id();
    if (co_await crash_envelope(client, clock, info, target, id, panic_event(c.report, id, c.when))) co_return;
    auto mark = [folder, at = c.at] { write_crash_mark(folder, at); };
    (void)co_await rt::run_blocking(runtime, std::move(mark));
  }
}

awaitable<void> deliver_window_faults(http::Client& client, rt::Clock& clock, const CrashTarget& target,
                                      const AppInfo& info, const std::vector<std::string>& places) {
  for (const auto& place : places) {
    const std::string id = new_event_id();
    (void)co_await crash_envelope(client, clock, info, target, id,
                                  window_fault_event(info, place, id, clock.unix_ms()));
  }
}

}  // namespace qv::diag
