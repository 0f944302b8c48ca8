// A JSON string that keeps bytes which are not UTF-8: the valid stretches go
// through write_json_string, so that there is one escaping rule, and each
// byte between them goes out as it is.
#include "qv/core/json.h"
#include "qv/core/text_util.h"

namespace qv {

void write_json_string_verbatim(std::string_view s, std::string& out) {
  if (is_valid_utf8(s)) {
    write_json_string(s, out);
    return;
  }
  std::string piece;
  auto stretch = [&](std::string_view valid) {
    if (valid.empty()) return;
    piece.clear();
    write_json_string(valid, piece);
    out.append(piece, 1, piece.size() - 2);  // without its quotes
  };
  out.push_back('"');
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    if (text::next_valid_scalar(s, i)) continue;
    stretch(s.substr(from, at - from));
    out.push_back(s[at]);
    from = i;
  }
  stretch(s.substr(from));
  out.push_back('"');
}

}  // namespace qv
