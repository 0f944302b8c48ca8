// The catalogue's answers read into rows of a fixed width, the cells of those
// rows, and the kind of node a table engine makes.
#include <charconv>
#include <limits>

#include "catalog_rows.h"
#include "qv/driver-clickhouse/clickhouse.h"

namespace qv::driver::clickhouse {

bool unicode_space_only(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
    // U+0085, U+00A0 and the spaces of the U+2000 block and U+3000.
    if (s.compare(i, 2, "\xC2\x85") == 0 || s.compare(i, 2, "\xC2\xA0") == 0) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
      if ((b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) || (b == 0x81 && d == 0x9F)) {
        i += 2;
        continue;
      }
    }
    if (s.compare(i, 3, "\xE3\x80\x80") == 0 || s.compare(i, 3, "\xE1\x9A\x80") == 0) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

const std::string& cell_or_empty(const std::optional<std::string>& c) {
  static const std::string empty;
  return c ? *c : empty;
}

std::optional<std::uint64_t> rows_of(const std::optional<std::string>& c) {
  if (!c || c->empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(c->data(), c->data() + c->size(), v);
  if (ec != std::errc() || p != c->data() + c->size()) return std::nullopt;
  return v;
}

bool nullable_type(std::string_view type) { return type.size() >= 9 && type.starts_with("Nullable("); }

Result<std::vector<CatalogRow>, AppError> catalog_rows(std::string_view body, std::size_t width) {
  std::string text = utf8_lossy(body);
  std::vector<CatalogRow> rows;
  ExceptionScan scan;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (unicode_space_only(line)) continue;
    if (scan.look(line)) {
      if (auto t = scan.found())
        return err(classify_clickhouse_error(http::Error{http::ErrorKind::ServerException, *t}));
      continue;
    }
    auto values = parse_json_row(line);
    if (!values) return err(AppError::internal(std::string(kCatalogueUnreadable) + values.error()));
    CatalogRow row(width);
    for (std::size_t k = 0; k < width && k < values->size(); ++k) row[k] = json_cell_text((*values)[k]);
    rows.push_back(std::move(row));
  }
  if (auto t = scan.at_end()) return err(classify_clickhouse_error(http::Error{http::ErrorKind::ServerException, *t}));
  return rows;
}

NodeKind engine_kind(std::string_view engine) {
  if (engine == "View") return NodeKind::View;
  if (engine == "MaterializedView") return NodeKind::MaterializedView;
  return NodeKind::Table;
}

}  // namespace qv::driver::clickhouse
