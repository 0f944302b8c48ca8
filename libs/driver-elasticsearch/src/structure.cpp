// A snapshot of the indices a pattern names: each index with its fields.
#include <algorithm>

#include "connection.h"

namespace qv::driver::elasticsearch {

SchemaSnapshot snapshot_of(std::string_view pattern, const std::vector<IndexFields>& indices) {
  SchemaSnapshot s;
  s.schema = std::string(pattern);
  for (const auto& index : indices) {
    SnapshotTable t;
    t.name = index.index;
    t.kind = NodeKind::SearchIndex;
    std::uint32_t position = 0;
    for (const auto& [name, type] : index.fields)
      t.columns.push_back(SnapshotColumn{name, type, true, std::nullopt, position++});
    s.tables.push_back(std::move(t));
  }
  std::stable_sort(s.tables.begin(), s.tables.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return s;
}

Answer<SchemaSnapshot> ElasticsearchConnection::snapshot(ObjectPath) {
  if (closed_) co_return err(closed_error());
  auto indices = co_await read_index_fields();
  if (!indices) co_return err(std::move(indices).error());
  co_return snapshot_of(access_->pattern, *indices);
}

}  // namespace qv::driver::elasticsearch
