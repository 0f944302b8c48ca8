#include "qv/sqltext/redis_line.h"

#include "qv/core/ascii_case.h"
#include "qv/core/text_util.h"

namespace qv::sqltext {

namespace {

// Vertical tab is no blank here, as it is none for the server's client.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name goes as text: each byte that begins no character becomes U+FFFD.
std::string as_name(const std::string& name) {
  std::string fixed;
  fixed.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    if (qv::text::next_valid_scalar(name, i)) fixed.append(name, at, i - at);
    else fixed += "\xEF\xBF\xBD";
  }
  return fixed;
}

}  // namespace

std::optional<std::vector<std::string>> redis_arguments(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    const char q = line[i];
    if (q == '"') {
      ++i;
      for (;;) {
        if (i == n) return std::nullopt;
        const char c = line[i];
        if (c == '\\') {
          if (i + 1 == n) return std::nullopt;
          const char e = line[i + 1];
          if (e == 'x' && i + 3 < n && hex_value(line[i + 2]) >= 0 && hex_value(line[i + 3]) >= 0) {
            arg.push_back(char(hex_value(line[i + 2]) * 16 + hex_value(line[i + 3])));
            i += 4;
            continue;
          }
          switch (e) {
            case 'a': arg.push_back('\a'); break;
            case 'b': arg.push_back('\b'); break;
            case 'n': arg.push_back('\n'); break;
            case 'r': arg.push_back('\r'); break;
            case 't': arg.push_back('\t'); break;
            default: arg.push_back(e); break;
          }
          i += 2;
          continue;
        }
        if (c == '"') {
          ++i;
          if (i < n && !is_blank(line[i])) return std::nullopt;
          break;
        }
        arg.push_back(c);
        ++i;
      }
    } else if (q == '\'') {
      ++i;
      for (;;) {
        if (i == n) return std::nullopt;
        const char c = line[i];
        if (c == '\\' && i + 1 < n && line[i + 1] == '\'') {
          arg.push_back('\'');
          i += 2;
          continue;
        }
        if (c == '\'') {
          ++i;
          if (i < n && !is_blank(line[i])) return std::nullopt;
          break;
        }
        arg.push_back(c);
        ++i;
      }
    } else {
      while (i < n && !is_blank(line[i])) arg.push_back(line[i++]);
    }
    args.push_back(std::move(arg));
  }
  if (!args.empty()) args.front() = as_name(args.front());
  return args;
}

Unsendable unsendable(const std::vector<std::string>& args) {
  using qv::text::ascii_iequals;
  if (args.empty()) return Unsendable::None;
  const std::string& name = args[0];
  if (args.size() >= 3 && ascii_iequals(name, "client") && ascii_iequals(args[1], "reply") &&
      (ascii_iequals(args[2], "off") || ascii_iequals(args[2], "skip")))
    return Unsendable::RepliesSilenced;
  if (ascii_iequals(name, "reset")) return Unsendable::LogsOut;
  if (ascii_iequals(name, "quit")) return Unsendable::Closes;
  if (ascii_iequals(name, "monitor") || ascii_iequals(name, "sync") || ascii_iequals(name, "psync"))
    return Unsendable::Streams;
  // The server takes the version only as written without a sign or
  // leading zeros: "2" is the one version it would switch to.
  if (ascii_iequals(name, "hello") && args.size() >= 2 && args[1] == "2") return Unsendable::OlderProtocol;
  return Unsendable::None;
}

}  // namespace qv::sqltext
