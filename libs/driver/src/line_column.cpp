#include "qv/driver/line_column.h"

#include <limits>

namespace qv::driver {

namespace {
// A UTF-8 continuation byte belongs to the character before it.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
}  // namespace

std::optional<std::uint32_t> position_of_line_column(std::string_view text, std::uint64_t line, std::uint64_t column) {
  if (line == 0 || column == 0) return std::nullopt;
  std::uint64_t chars_before = 0;  // characters before the current line's start
  std::size_t at = 0;
  for (std::uint64_t l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return std::nullopt;
    for (std::size_t i = at; i <= nl; ++i) chars_before += starts_character(text[i]) ? 1 : 0;
    at = nl + 1;
  }
  std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  std::uint64_t line_chars = 0;
  for (std::size_t i = at; i < end; ++i) line_chars += starts_character(text[i]) ? 1 : 0;
  if (column > line_chars + 1) return std::nullopt;
  std::uint64_t position = chars_before + column;
  if (position > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(position);
}

}  // namespace qv::driver
