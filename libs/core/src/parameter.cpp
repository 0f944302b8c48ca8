#include "qv/core/parameter.h"

#include <algorithm>
#include <cstdio>

#include "qv/core/probe.h"
#include "qv/core/text_util.h"

namespace qv {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t char_end(std::string_view s, std::size_t i) {
  std::size_t j = i;
  text::next_scalar(s, j);
  return j;
}

std::string_view trim_unicode(std::string_view s) {
  // Leading white space.
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!text::is_white_space(text::next_scalar(s, j))) break;
    start = j;
  }
  // Trailing: walk forward remembering the end of the last non-blank character.
  std::size_t end = start, i = start;
  while (i < s.size()) {
    std::size_t j = i;
    bool blank = text::is_white_space(text::next_scalar(s, j));
    if (!blank) end = j;
    i = j;
  }
  return s.substr(start, end - start);
}

}  // namespace

ParameterStep next_statement_parameter(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  char c = s[pos];
  char d = pos + 1 < n ? s[pos + 1] : '\0';
  bool has_d = pos + 1 < n;
  if (c == '"' || c == '\'' || c == '`') {
    std::size_t i = pos + 1;
    while (i < n) {
      if (s[i] == c) {
        if (i + 1 < n && s[i + 1] == c) {
          i += 2;
          continue;
        }
        return {std::nullopt, i + 1};
      }
      ++i;
    }
    return {std::nullopt, n};
  }
  if (c == '-' && has_d && d == '-') {
    std::size_t lf = s.find('\n', pos + 2);
    return {std::nullopt, lf == std::string_view::npos ? n : lf + 1};
  }
  if (c == '/' && has_d && d == '*') {
    std::size_t close = s.find("*/", pos + 2);
    return {std::nullopt, close == std::string_view::npos ? n : close + 2};
  }
  if (c == ':' && has_d && d == ':') return {std::nullopt, pos + 2};
  if (c == ':' && has_d && is_name_char(d)) {
    std::size_t i = pos + 1;
    while (i < n && is_name_char(s[i])) ++i;
    return {std::string(s.substr(pos + 1, i - pos - 1)), i};
  }
  if (c == '{' && has_d && d == '{') {
    std::size_t close = s.find("}}", pos + 2);
    if (close == std::string_view::npos) return {std::nullopt, n};
    std::string_view inner = trim_unicode(s.substr(pos + 2, close - pos - 2));
    bool named = !inner.empty() && std::all_of(inner.begin(), inner.end(), is_name_char);
    return {named ? std::optional<std::string>(std::string(inner)) : std::nullopt, close + 2};
  }
  return {std::nullopt, char_end(s, pos)};
}

std::vector<std::string> find_statement_parameters(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto step = next_statement_parameter(text, pos);
    if (step.name && std::find(out.begin(), out.end(), *step.name) == out.end()) out.push_back(*step.name);
    pos = step.next;
  }
  return out;
}

namespace {
const bool probe_params =
    probe::add("params", "SQL: list the statement's parameters, one a line", [](const auto& args) {
      if (args.size() != 1) {
        std::fputs("usage: qv-core params SQL\n", stderr);
        return 2;
      }
      for (const auto& name : find_statement_parameters(args[0])) std::printf("%s\n", name.c_str());
      return 0;
    });
}  // namespace

}  // namespace qv
