// The store's log events go through one sink that the program installs; the
// logging facility of the program takes its place later. Events carry a fixed
// target, a fixed message and named fields, never a value out of a row or a
// document beyond the fields named by each event.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::store {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogEvent {
  LogLevel level = LogLevel::Info;
  std::string target;   // "quorvantel_store", "quorvantel_store::connections", ...
  std::string message;  // the fixed sentence
  std::vector<std::pair<std::string, std::string>> fields;
};

using LogSink = std::function<void(const LogEvent&)>;

// Installs the sink and answers the previous one. With no sink, events are
// dropped.
LogSink set_log_sink(LogSink sink);

void log_event(LogEvent event);

namespace target {
inline constexpr std::string_view store = "quorvantel_store";
inline constexpr std::string_view connections = "quorvantel_store::connections";
inline constexpr std::string_view brokers = "quorvantel_store::brokers";
inline constexpr std::string_view settings = "quorvantel_store::settings";
}  // namespace target

}  // namespace qv::store
