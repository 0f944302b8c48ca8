#include "qv/diag/usage_events.h"

#include <sodium.h>

#include <cstdio>
#include <ctime>

#include "qv/core/json.h"

namespace qv::diag {

std::string rfc3339(std::int64_t unix_ms) {
  std::int64_t secs = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
  const int millis = int(unix_ms - secs * 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::array<unsigned char, 16> random_uuid() {
  std::array<unsigned char, 16> u{};
  if (sodium_init() >= 0) randombytes_buf(u.data(), u.size());
  u[6] = static_cast<unsigned char>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<unsigned char>((u[8] & 0x3f) | 0x80);
  return u;
}

std::string session_id(std::int64_t unix_ms, const std::array<unsigned char, 16>& uuid) {
  const std::uint64_t secs = unix_ms > 0 ? std::uint64_t(unix_ms) / 1000 : 0;
  unsigned __int128 v = 0;
  for (unsigned char b : uuid) v = (v << 8) | b;
  const auto random = static_cast<unsigned long long>(v % 100000000u);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08llu", random);
  return std::to_string(secs) + buf;
}

std::string usage_endpoint(std::string_view key, std::string_view eu_url, std::string_view us_url) {
  if (key.empty()) return {};
  return std::string(key.find("EU") != std::string_view::npos ? eu_url : us_url);
}

std::string service_os_name(std::string_view os) {
  if (os == "macos") return "macOS";
  if (os == "linux") return "Linux";
  if (os == "windows") return "Windows";
  return std::string(os);
}

namespace {

// Keys are pushed in ascending byte order: the object's order is the wire's.
Json event(const UsageRun& run, const Json& system_props, std::string_view name, Json props,
           const std::string& timestamp) {
  Json e = Json::object();
  e.push("eventName", Json(std::string(name)));
  e.push("props", std::move(props));
  e.push("sessionId", Json(run.session_id));
  e.push("systemProps", system_props);
  e.push("timestamp", Json(timestamp));
  return e;
}

}  // namespace

std::vector<std::string> usage_bodies(const UsageRun& run, Language language, bool app_started,
                                      const std::vector<std::string>& command_ids, const std::string& timestamp) {
  Json sys = Json::object();
  sys.push("appVersion", Json(run.version));
  sys.push("isDebug", Json(false));
  sys.push("locale", Json(language == Language::Ru ? "ru" : "en"));
  sys.push("osName", Json(service_os_name(run.os)));
  sys.push("osVersion", Json(""));
  sys.push("sdkVersion", Json("quorvantel@" + run.version));

  std::vector<Json> events;
  if (app_started) events.push_back(event(run, sys, "app_started", Json::object(), timestamp));
  for (const auto& id : command_ids) {
    Json props = Json::object();
    props.push("id", Json(id));
    events.push_back(event(run, sys, "command_used", std::move(props), timestamp));
  }
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < events.size(); i += kEventsPerRequest) {
    Json batch = Json::array();
    for (std::size_t j = i; j < events.size() && j < i + kEventsPerRequest; ++j) batch.push_back(events[j]);
    bodies.push_back(write_json(batch));
  }
  return bodies;
}

}  // namespace qv::diag
