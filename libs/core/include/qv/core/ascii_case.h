// Comparison that ignores the case of ASCII letters alone: for protocol
// tokens, header and keyword names, and names a server folds that way. Bytes
// outside A-Z and a-z compare as they are (no locale, no Unicode folding).
#pragma once

#include <string_view>

#include "qv/core/text_util.h"

namespace qv::text {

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
