// Case of ASCII letters alone, and comparison that ignores it: for protocol
// tokens, header and keyword names, and names a server folds that way. Bytes
// outside A-Z and a-z compare as they are (no locale, no Unicode folding).
#pragma once

#include <string>
#include <string_view>

#include "qv/core/text_util.h"

namespace qv::text {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with A-Z lowered (ascii_lower) or a-z raised (ascii_upper) and
// every other byte as it stands.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace qv::text
