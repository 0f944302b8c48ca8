#include "qv/core/name_diff.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "qv/core/probe.h"

namespace qv {

namespace {

template <class T>
void one_side(Side side, const std::string* table, const std::vector<T>& mine, const std::vector<T>& other,
              std::vector<OneSided>& out) {
  std::unordered_set<std::string> names;
  for (const auto& e : other) names.insert(e.name);
  for (const auto& e : mine)
    if (!names.contains(e.name)) out.push_back(OneSided{side, table ? *table : e.name, table ? e.name : std::string()});
}

template <class T>
std::vector<OneSided> both_sides(const std::string* table, const std::vector<T>& left, const std::vector<T>& right) {
  std::vector<OneSided> out;
  one_side(Side::Left, table, left, right, out);
  one_side(Side::Right, table, right, left, out);
  return out;
}

template <class T>
std::unordered_set<std::string> names_of(const std::vector<T>& v) {
  std::unordered_set<std::string> s;
  for (const auto& e : v) s.insert(e.name);
  return s;
}

}  // namespace

std::vector<OneSided> one_sided_tables(const std::vector<SnapshotTable>& left,
                                       const std::vector<SnapshotTable>& right) {
  return both_sides(nullptr, left, right);
}
std::vector<OneSided> one_sided_columns(const std::string& table, const std::vector<SnapshotColumn>& left,
                                        const std::vector<SnapshotColumn>& right) {
  return both_sides(&table, left, right);
}
std::vector<OneSided> one_sided_indexes(const std::string& table, const std::vector<SnapshotIndex>& left,
                                        const std::vector<SnapshotIndex>& right) {
  return both_sides(&table, left, right);
}
std::vector<OneSided> one_sided_constraints(const std::string& table, const std::vector<SnapshotConstraint>& left,
                                            const std::vector<SnapshotConstraint>& right) {
  return both_sides(&table, left, right);
}

std::vector<DdlChange::AddColumn> missing_columns(const std::string& schema, const SnapshotTable& source,
                                                  const SnapshotTable& target) {
  auto have = names_of(target.columns);
  std::vector<DdlChange::AddColumn> out;
  for (const auto& c : source.columns)
    if (!have.contains(c.name))
      out.push_back(DdlChange::AddColumn{schema, source.name, c.name, c.type_name, c.nullable});
  return out;
}

std::vector<DdlChange::CreateIndex> missing_indexes(const std::string& schema, const SnapshotTable& source,
                                                    const SnapshotTable& target) {
  auto have = names_of(target.indexes);
  std::vector<DdlChange::CreateIndex> out;
  for (const auto& i : source.indexes) {
    if (have.contains(i.name)) continue;
    DdlChange::CreateIndex c{schema, source.name, i.name, i.unique, std::nullopt, {}, {}, std::nullopt};
    for (const auto& col : i.columns) c.columns.push_back(IndexColumn{col, false, false});
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Unwritable> missing_constraints(const SnapshotTable& source,
                                            const std::vector<SnapshotConstraint>& target) {
  auto have = names_of(target);
  std::vector<Unwritable> out;
  for (const auto& c : source.constraints)
    if (!have.contains(c.name)) out.push_back(Unwritable{Unwritable::ConstraintOnly{source.name, c.name}});
  return out;
}

namespace {
// Reads {"left": [names...], "right": [names...]} and prints the one-sided
// names as "left NAME" / "right NAME" lines.
const bool probe_one_sided =
    probe::add("one-sided", "read {\"left\":[names],\"right\":[names]} on stdin, print the one-sided names by side",
               [](const auto&) {
                 std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
                 auto j = parse_json(in);
                 if (!j || !j->is_object()) {
                   std::puts("expected an object with \"left\" and \"right\" lists of names");
                   return 2;
                 }
                 auto side = [&](const char* key) {
                   std::vector<SnapshotTable> v;
                   if (const Json* a = j->find(key); a && a->is_array())
                     for (const auto& n : a->as_array())
                       if (n.is_string()) v.push_back(SnapshotTable{n.as_string(), NodeKind::Table, {}, {}, {}});
                   return v;
                 };
                 for (const auto& o : one_sided_tables(side("left"), side("right")))
                   std::printf("%s %s\n", o.side == Side::Left ? "left" : "right", o.table.c_str());
                 return 0;
               });
}  // namespace

}  // namespace qv
