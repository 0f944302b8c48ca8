#include "qv/shell/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace qv::shell {

std::uint64_t secure_random_u64() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
  return v;
}

std::string secure_random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  while (out.size() < bytes * 2) {
    std::uint64_t v = secure_random_u64();
    for (int i = 0; i < 8 && out.size() < bytes * 2; ++i) {
      out.push_back(kHex[(v >> (i * 8)) & 0xf]);
      out.push_back(kHex[(v >> (i * 8 + 4)) & 0xf]);
    }
  }
  return out;
}

}  // namespace qv::shell
