// The usage-analytics events: the session identifier of a run, the regional
// address chosen from the key, and request bodies of at most 25 events, all
// JSON compact with the keys of every object in ascending byte order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/settings.h"
#include "qv/core/workspace.h"

namespace qv::diag {

inline constexpr std::size_t kEventsPerRequest = 25;

// YYYY-MM-DDTHH:MM:SS.mmmZ of a Unix-millisecond time (UTC).
std::string rfc3339(std::int64_t unix_ms);

// 16 random bytes made a version 4 UUID.
std::array<unsigned char, 16> random_uuid();

// The whole seconds (0 before 1970) followed by the UUID, read as an
// unsigned 128-bit number in its byte order, modulo 10^8, as 8 digits.
std::string session_id(std::int64_t unix_ms, const std::array<unsigned char, 16>& uuid);

// The address for the key: the EU address when the key holds "EU"
// (case-sensitive), else the US one; empty without a key.
std::string usage_endpoint(std::string_view key, std::string_view eu_url, std::string_view us_url);

// The operating system's name as the service writes it: "Linux", "macOS", "Windows".
std::string service_os_name(std::string_view os);

struct UsageRun {
  std::string version;
  std::string os;
  std::string session_id;
};

// One "app_started" (when pending) and one "command_used" per id, in order,
// cut into request bodies of at most 25 events, all stamped `timestamp`.
std::vector<std::string> usage_bodies(const UsageRun& run, Language language, bool app_started,
                                      const std::vector<std::string>& command_ids, const std::string& timestamp);

}  // namespace qv::diag
