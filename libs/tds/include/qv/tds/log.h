// The client's log hook: a record is built only when its level is on. The
// program wires the hook to its own log; the client never logs a cell, a
// statement or a server's words about the person's SQL.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::tds {

enum class LogLevel : unsigned char { Trace, Debug, Info, Warn, Error, Off };
using LogFields = std::vector<std::pair<std::string, std::string>>;
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message, const LogFields&)>;

// Installs the sink and the lowest level it takes (Off: none).
void set_log_sink(LogSink sink, LogLevel lowest);
bool log_enabled(LogLevel level);
void log_write(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields = {});

namespace target {
inline constexpr const char* connection = "wenloric::client::connection";
inline constexpr const char* tls = "wenloric::client::tls";
inline constexpr const char* tls_stream = "wenloric::client::tls_stream::config";
inline constexpr const char* decode = "wenloric::tds::codec::decode";
inline constexpr const char* login = "wenloric::tds::codec::login";
inline constexpr const char* token = "wenloric::tds::stream::token";
}  // namespace target

}  // namespace qv::tds

// The message expression is evaluated only when the level is on.
#define QV_TDS_LOG(level, tgt, ...)                  \
  do {                                               \
    if (::qv::tds::log_enabled(level)) {             \
      ::qv::tds::log_write(level, tgt, __VA_ARGS__); \
    }                                                \
  } while (0)
