// Texts joined with a separator, for the statements the edits and loads
// write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::driver::mysql {

inline std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace qv::driver::mysql
