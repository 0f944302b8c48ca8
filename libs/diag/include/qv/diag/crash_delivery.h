// Sending crash records and window faults to the crash-report service, one
// envelope an event, and the mark "crashes.sent" that remembers how far the
// sending got: a record goes out when its time is later than the mark. A
// missing mark is set to now, and every cycle with the switch off deletes it,
// so nothing written down before the person agreed is ever sent.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/crash.h"
#include "qv/core/json.h"
#include "qv/core/workspace.h"

namespace qv::http {
class Client;
}
namespace qv::rt {
class Runtime;
class Clock;
}  // namespace qv::rt

namespace qv::diag {

inline constexpr std::string_view kCrashMarkName = "crashes.sent";

struct CrashTarget {
  std::string envelope;  // scheme://host/api/<project>/envelope/
  std::string key;
  std::string dsn;  // scheme://key@host/<project>
  friend bool operator==(const CrashTarget&, const CrashTarget&) = default;
};

// "+"? digits below 2^128; with `blanks`, white space around is allowed.
std::optional<unsigned __int128> read_mark_number(std::string_view text, bool blanks);

std::optional<unsigned __int128> read_crash_mark(const std::filesystem::path& folder);
// Writes the mark whole (0600, no line end); failures are told to nobody.
void write_crash_mark(const std::filesystem::path& folder, std::string_view text);

// A crash record to send. Its `at` is read by the mark's number rule
// without blanks; `at` here is that text exactly as the record holds it
// (leading zeros and a "+" kept), which becomes the mark once the record is
// sent, and `when` its number (the record's own `at` keeps it only where it
// fits 64 bits).
struct UnsentCrash {
  CrashReport report;
  std::string at;
  unsigned __int128 when = 0;
};

// The records to send, in file order: with the switch off, deletes the mark
// and answers none; else sets a missing mark to `now_ms_text` and answers
// the records whose `at` is later than the mark.
std::vector<UnsentCrash> unsent_crashes(const std::filesystem::path& folder, bool switch_on,
                                        std::string_view now_ms_text);

// 32 lower-case hexadecimal digits of a fresh version 4 UUID.
std::string new_event_id();

// "IndexOutOfBounds", ... of a class.
std::string_view exception_type(PanicClass c);

// The event of a record whose crash time is `at` Unix milliseconds (its
// timestamp the whole seconds, 0 where they do not fit 64 bits); the
// record's own `at` by default.
Json panic_event(const CrashReport& r, const std::string& event_id, unsigned __int128 at);
inline Json panic_event(const CrashReport& r, const std::string& event_id) { return panic_event(r, event_id, r.at); }
Json window_fault_event(const AppInfo& info, const std::string& place, const std::string& event_id,
                        std::int64_t now_unix_ms);

// The three lines of an envelope, each with its line feed.
std::string envelope_body(const CrashTarget& target, const std::string& event_id, const Json& event,
                          const std::string& sent_at);
// "Sentry sentry_version=7, sentry_client=quorvantel/<version>, sentry_key=<key>".
std::string auth_header(std::string_view version, const CrashTarget& target);

enum class Outcome : std::uint8_t { Delivered, GivenUp, TryLater };
// none: no answer came.
Outcome classify_answer(std::optional<long> status);

// Logs "telemetry was not delivered" with `what` and the status (or none).
void log_not_delivered(std::string_view what, std::optional<long> status);

// Sends one envelope; answers true for "try later".
boost::asio::awaitable<bool> crash_envelope(http::Client& client, rt::Clock& clock, const AppInfo& info,
                                            const CrashTarget& target, const std::string& event_id, const Json& event);

boost::asio::awaitable<void> deliver_crash_batch(http::Client& client, rt::Runtime& runtime, rt::Clock& clock,
                                                 const CrashTarget& target, const std::filesystem::path& folder,
                                                 const AppInfo& info, bool switch_on);

boost::asio::awaitable<void> deliver_window_faults(http::Client& client, rt::Clock& clock, const CrashTarget& target,
                                                   const AppInfo& info, const std::vector<std::string>& places);

}  // namespace qv::diag
