#include "catalog_rules.h"
#include "qv/core/ascii_case.h"

#include <algorithm>
#include <map>

namespace qv::driver::odbc {

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
// Unicode white space beyond ASCII that a driver may pad a type with.
std::string_view trim_unicode(std::string_view s) {
  static const std::string_view spaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (bool again = true; again;) {
    again = false;
    std::string_view t = trim(s);
    if (t.size() != s.size()) again = true;
    s = t;
    for (auto sp : spaces) {
      if (s.starts_with(sp)) s.remove_prefix(sp.size()), again = true;
      if (s.ends_with(sp)) s.remove_suffix(sp.size()), again = true;
    }
  }
  return s;
}
}  // namespace

NodeKind node_kind_for_table_type(std::string_view type) {
  const std::string t = qv::text::ascii_upper(trim_unicode(type));
  if (t == "VIEW") return NodeKind::View;
  if (t == "SYNONYM" || t == "ALIAS") return NodeKind::ForeignTable;
  return NodeKind::Table;
}

std::string escape_search_pattern(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::int16_t> small_integer(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 32768) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 32767) return std::nullopt;
  return static_cast<std::int16_t>(v);
}

std::vector<DiagramLink> links_of(const std::string& from, std::vector<ForeignKeyRow> rows) {
  // Named keys, by name; the unnamed rows are split into runs in the order
  // the driver gave them.
  std::map<std::string, std::vector<ForeignKeyRow>> named;
  std::vector<std::vector<ForeignKeyRow>> unnamed;
  for (auto& r : rows) {
    if (!r.fk_name.empty()) {
      named[r.fk_name].push_back(std::move(r));
      continue;
    }
    if (unnamed.empty() || r.key_seq <= unnamed.back().back().key_seq || r.to_table != unnamed.back().back().to_table)
      unnamed.emplace_back();
    unnamed.back().push_back(std::move(r));
  }
  std::vector<DiagramLink> out;
  auto add = [&](std::string name, std::vector<ForeignKeyRow>& g) {
    std::stable_sort(g.begin(), g.end(), [](const auto& a, const auto& b) { return a.key_seq < b.key_seq; });
    DiagramLink l;
    l.name = std::move(name);
    l.from = from;
    l.to = g.front().to_table;
    for (auto& r : g) {
      l.from_columns.push_back(r.fk_column);
      l.to_columns.push_back(r.pk_column);
    }
    out.push_back(std::move(l));
  };
  // The empty name sorts before every other.
  for (auto& g : unnamed) add("", g);
  for (auto& [name, g] : named) add(name, g);
  return out;
}

}  // namespace qv::driver::odbc
