#include "qv/core/statement.h"

namespace qv {
namespace {

// UTF-16 code units from the start of `text` to byte offset `upto`; an
// offset inside a character counts up to that character's start.
std::uint32_t utf16_units(std::string_view text, std::size_t upto) {
  if (upto > text.size()) upto = text.size();
  std::uint32_t units = 0;
  std::size_t i = 0;
  while (i < upto) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > upto) break;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

// Moves a byte offset back to the start of the character it falls in.
std::size_t char_start(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

StatementSpan utf16_span(std::string_view text, std::size_t begin, std::size_t end) {
  begin = char_start(text, begin);
  end = char_start(text, end);
  if (end < begin) end = begin;
  return StatementSpan{utf16_units(text, begin), utf16_units(text, end)};
}

CaretStatement caret_statement(std::string_view source, std::size_t begin, std::size_t end, StatementClass c,
                               bool changes_schema) {
  begin = char_start(source, begin);
  end = char_start(source, end);
  if (end < begin) end = begin;
  CaretStatement s;
  s.span = utf16_span(source, begin, end);
  s.class_ = c;
  s.changes_schema = changes_schema;
  s.text = std::string(source.substr(begin, end - begin));
  return s;
}

}  // namespace qv
