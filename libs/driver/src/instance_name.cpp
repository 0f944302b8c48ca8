#include "qv/driver/instance_name.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace qv::driver {

namespace {
std::atomic<std::uint64_t> g_instance_counter{0};
}

std::string unique_instance_name() {
  std::uint64_t n = g_instance_counter.fetch_add(1);
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 reads as 0.
  unsigned long long ns = nanos < 0 ? 0ULL : static_cast<unsigned long long>(nanos);
  return "quorvantel-" + std::to_string(static_cast<long long>(::getpid())) + "-" + std::to_string(ns) + "-" +
         std::to_string(n);
}

}  // namespace qv::driver
