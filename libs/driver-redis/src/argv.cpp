// The console line splitter: a Redis command line, as the server's own
// command-line client splits one.
#include "qv/driver-redis/redis.h"

namespace qv::driver::redis {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::vector<std::string>, AppError> split_console_line(std::string_view line) {
  std::vector<std::string> args;
  auto unclosed = [] { return AppError::query(std::string(kUnclosedQuote)); };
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
        if (i == n) return err(unclosed());
        char c = line[i];
        if (c == '\\') {
          if (i + 1 == n) return err(unclosed());
          char e = line[i + 1];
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
          if (i < n && !is_blank(line[i])) return err(unclosed());
          break;
        }
        arg.push_back(c);
        ++i;
      }
    } else if (q == '\'') {
      ++i;
      for (;;) {
        if (i == n) return err(unclosed());
        char c = line[i];
        if (c == '\\' && i + 1 < n && line[i + 1] == '\'') {
          arg.push_back('\'');
          i += 2;
          continue;
        }
        if (c == '\'') {
          ++i;
          if (i < n && !is_blank(line[i])) return err(unclosed());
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
  return args;
}

}  // namespace qv::driver::redis
