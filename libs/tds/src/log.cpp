#include "qv/tds/log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qv::tds {
namespace {
std::atomic<int> g_lowest{static_cast<int>(LogLevel::Off)};
std::mutex g_mutex;
std::shared_ptr<LogSink> g_sink;
}  // namespace

void set_log_sink(LogSink sink, LogLevel lowest) {
  std::lock_guard lock(g_mutex);
  g_sink = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
  g_lowest.store(g_sink ? static_cast<int>(lowest) : static_cast<int>(LogLevel::Off));
}

bool log_enabled(LogLevel level) {
  return level != LogLevel::Off && static_cast<int>(level) >= g_lowest.load(std::memory_order_relaxed);
}

void log_write(LogLevel level, std::string_view target, std::string_view message, const LogFields& fields) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) (*sink)(level, target, message, fields);
}

}  // namespace qv::tds
