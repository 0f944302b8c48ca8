#include "qv/store/log.h"

#include <mutex>

namespace qv::store {
namespace {
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

LogSink set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(sink(), std::move(s));
}

void log_event(LogEvent event) {
  LogSink s;
  {
    std::lock_guard lock(sink_mutex());
    s = sink();
  }
  if (s) s(event);
}

}  // namespace qv::store
