// Numbers and white space as the catalogue's texts hold them.
#include <limits>

#include "qv/core/text_util.h"
#include "qv/driver-oracle/oracle.h"

namespace qv::driver::oracle {

namespace {
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    T d = static_cast<T>(ch - '0');
    if (v > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}
}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

std::string_view trim_unicode_space(std::string_view s) { return text::trim_white_space(s); }
}  // namespace qv::driver::oracle
