// The catalogue's rows read by column name, and its statements built with
// their parameters: shared by the tree, the structure reads and the dump
// plan. Private to this library.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "qv/driver-postgres/catalog.h"

namespace qv::driver::postgres {

// One row read by column name.
struct RowView {
  const CatalogRows* rows;
  std::size_t i;
  std::optional<std::string> opt(std::string_view c) const { return rows->get(i, c); }
  std::string text(std::string_view c) const { return opt(c).value_or(""); }
  std::optional<bool> opt_bool(std::string_view c) const {
    auto v = opt(c);
    if (!v) return std::nullopt;
    return *v == "t" || *v == "true";
  }
  bool flag(std::string_view c) const { return opt_bool(c).value_or(false); }
  std::int64_t num(std::string_view c) const {
    auto v = opt(c);
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
  }
};

// A relation's kind from pg_class.relkind.
inline NodeKind relation_kind_of(std::string_view k) {
  if (k == "f") return NodeKind::ForeignTable;
  if (k == "m") return NodeKind::MaterializedView;
  if (k == "p") return NodeKind::PartitionedTable;
  if (k == "v") return NodeKind::View;
  return NodeKind::Table;
}

inline CatalogStatement stmt(std::string text) { return CatalogStatement{std::move(text), {}}; }
inline CatalogStatement stmt(std::string text, std::string p1) {
  CatalogStatement s{std::move(text), {}};
  s.params.emplace_back(std::move(p1));
  return s;
}
inline CatalogStatement stmt(std::string text, std::string p1, std::string p2) {
  auto s = stmt(std::move(text), std::move(p1));
  s.params.emplace_back(std::move(p2));
  return s;
}

}  // namespace qv::driver::postgres
