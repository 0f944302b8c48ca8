#include "qv/core/error.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "messages.h"
#include "qv/core/ids.h"

namespace qv {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void fill_random(unsigned char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(p + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without a random source no identifier can be minted: stop.
      std::fputs("fatal: the system's random source cannot deliver\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
}

}  // namespace

std::string new_uuid_string() {
  unsigned char b[16];
  fill_random(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}

ProjectId default_project_id() { return ProjectId{"default"}; }

std::string display_app_error(const AppError& e) {
  return std::visit(
      Overload{
          [](const AppError::Connection& v) { return std::string(core::msg::kConnectionFailed) + v.message; },
          [](const AppError::Query& v) { return std::string(core::msg::kQueryFailed) + v.message; },
          [](const AppError::Tunnel& v) { return std::string(core::msg::kTunnelFailed) + v.message; },
          [](const AppError::HostKey& v) { return std::string(core::msg::kHostKey) + v.message; },
          [](const AppError::PasswordNeeded& v) { return std::string(core::msg::kPasswordNeeded) + v.message; },
          [](const AppError::Secrets& v) { return std::string(core::msg::kSecretStoreFailed) + v.message; },
          [](const AppError::Cancelled&) { return std::string(core::msg::kCancelled); },
          [](const AppError::Refused& v) { return std::string(core::msg::kRefused) + v.message; },
          [](const AppError::Internal& v) { return std::string(core::msg::kInternal) + v.message; },
          [](const AppError::NoFile& v) {
            return std::string(v.folder ? core::msg::kPathIsFolder : core::msg::kNoFileAtPath);
          },
      },
      e.value);
}

std::optional<AppError> refusal(const HostKeyVerdict& verdict, std::string message) {
  if (std::holds_alternative<HostKeyVerdict::Trusted>(verdict.value)) return std::nullopt;
  return AppError{AppError::HostKey{std::move(message), verdict}};
}

}  // namespace qv
