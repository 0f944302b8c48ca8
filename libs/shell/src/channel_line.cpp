#include "qv/shell/channel_line.h"

#include <charconv>
#include <limits>

namespace qv::shell {
namespace {

bool take(std::string_view& s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  s.remove_prefix(word.size());
  return true;
}

// A JSON integer as the writer puts it: digits, no sign, no leading zero.
template <class T>
std::optional<T> take_number(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0 || (n > 1 && s[0] == '0')) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + n, v);
  if (ec != std::errc() || end != s.data() + n) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

// Skips one JSON string, its escapes included.
bool skip_string(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<ChannelLine> read_channel_line(std::string_view s) {
  ChannelLine line;
  if (!take(s, R"({"channel":)")) return std::nullopt;
  auto channel = take_number<std::uint64_t>(s);
  if (!channel || !take(s, R"(,"index":)") || !take_number<std::uint64_t>(s)) return std::nullopt;
  line.channel = *channel;
  if (take(s, R"(,"end":true})")) {
    if (!s.empty()) return std::nullopt;
    line.end = true;
    return line;
  }
  if (!take(s, R"(,"message":)") || !s.ends_with('}')) return std::nullopt;
  if (take(s, R"({"shape":"rows","data":{"requestId":)") && skip_string(s) && take(s, R"(,"seq":)")) {
    line.seq = take_number<std::uint32_t>(s);
    if (!line.seq) return std::nullopt;
  }
  return line;
}

std::optional<std::string_view> read_plain_answer(std::string_view s, std::uint64_t id) {
  if (!take(s, R"({"id":)")) return std::nullopt;
  auto got = take_number<std::uint64_t>(s);
  if (!got || *got != id || !take(s, R"(,"ok":)") || !s.ends_with('}')) return std::nullopt;
  s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace qv::shell
