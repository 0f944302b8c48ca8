#include "qv/core/schema_compare.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace qv {

namespace {

// Each name's first member: later members of the same name are never anyone's
// partner.
template <class T>
std::unordered_map<std::string_view, const T*> first_by_name(const std::vector<T>& members) {
  std::unordered_map<std::string_view, const T*> out;
  out.reserve(members.size());
  for (const auto& m : members) out.emplace(m.name, &m);
  return out;
}

template <class T>
const T* partner_of(const std::unordered_map<std::string_view, const T*>& names, const std::string& name) {
  auto it = names.find(name);
  return it == names.end() ? nullptr : it->second;
}

template <class Make>
void append_one_sided(std::vector<Difference>& out, const std::vector<OneSided>& found, Make make) {
  for (const auto& o : found) out.push_back(Difference{make(o)});
}

void compare_pair(const SnapshotTable& l, const SnapshotTable& r, std::vector<Difference>& out) {
  using D = Difference;
  if (l.kind != r.kind) out.push_back(D{D::KindDiffers{l.name, l.kind, r.kind}});
  append_one_sided(out, one_sided_columns(l.name, l.columns, r.columns), [](const OneSided& o) {
    return D::ColumnOnly{o.side, o.table, o.name};
  });
  auto right_columns = first_by_name(r.columns);
  for (const auto& lc : l.columns) {
    const SnapshotColumn* rc = partner_of(right_columns, lc.name);
    if (!rc) continue;
    if (lc.type_name != rc->type_name) out.push_back(D{D::TypeDiffers{l.name, lc.name, lc.type_name, rc->type_name}});
    if (lc.nullable != rc->nullable)
      out.push_back(D{D::NullabilityDiffers{l.name, lc.name, lc.nullable, rc->nullable}});
    if (!same_default(lc.default_value, rc->default_value))
      out.push_back(D{D::DefaultDiffers{l.name, lc.name, lc.default_value, rc->default_value}});
    if (lc.position != rc->position) out.push_back(D{D::PositionDiffers{l.name, lc.name, lc.position, rc->position}});
  }
  append_one_sided(out, one_sided_indexes(l.name, l.indexes, r.indexes), [](const OneSided& o) {
    return D::IndexOnly{o.side, o.table, o.name};
  });
  append_one_sided(out, one_sided_constraints(l.name, l.constraints, r.constraints), [](const OneSided& o) {
    return D::ConstraintOnly{o.side, o.table, o.name};
  });
}

// The table's primary key, when it has one.
const SnapshotConstraint* primary_key_of(const SnapshotTable& t) {
  for (const auto& c : t.constraints)
    if (c.kind == "primaryKey") return &c;
  return nullptr;
}

// The index a server makes for the primary key carries the key's name: it
// comes and goes with the key, so no statement of its own creates or
// removes it.
bool backs_primary_key(const SnapshotTable& t, const std::string& index) {
  const SnapshotConstraint* key = primary_key_of(t);
  return key && key->name == index;
}

// A table only the source holds, made as the source has it: its columns, its
// primary key inside the create statement, then (held back to the end, with
// the other new indexes) the indexes that stand on their own. What else
// constrains it has no statement of its own and is named as unwritable.
void create_missing_table(const std::string& schema, const SnapshotTable& s, std::vector<DdlChange>& changes,
                          std::vector<DdlChange>& held_back, std::vector<Unwritable>& unwritable) {
  using C = DdlChange;
  const SnapshotConstraint* key = primary_key_of(s);
  auto in_key = [&](const std::string& column) {
    return key && std::find(key->columns.begin(), key->columns.end(), column) != key->columns.end();
  };
  C::CreateTable create{schema, s.name, {}};
  for (const auto& c : s.columns)
    create.columns.push_back(NewColumn{c.name, c.type_name, c.nullable, c.default_value, in_key(c.name)});
  changes.push_back(C{std::move(create)});
  auto constrained = [&](const std::string& index) {
    for (const auto& c : s.constraints)
      if (c.name == index) return true;  // the key's index, or one behind a unique constraint
    return false;
  };
  for (const auto& c : s.constraints)
    if (&c != key) unwritable.push_back(Unwritable{Unwritable::ConstraintOnly{s.name, c.name}});
  SnapshotTable none{s.name, s.kind, {}, {}, {}};
  for (auto& index : missing_indexes(schema, s, none))
    if (!constrained(index.name.value_or(""))) held_back.push_back(C{std::move(index)});
}

}  // namespace

bool same_default(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

std::vector<Difference> schema_differences(const SchemaSnapshot& left, const SchemaSnapshot& right) {
  std::vector<Difference> out;
  append_one_sided(out, one_sided_tables(left.tables, right.tables), [](const OneSided& o) {
    return Difference::TableOnly{o.side, o.table};
  });
  auto right_tables = first_by_name(right.tables);
  for (const auto& l : left.tables)
    if (const SnapshotTable* r = partner_of(right_tables, l.name)) compare_pair(l, *r, out);
  return out;
}

Result<std::vector<Difference>, AppError> within_difference_limit(std::vector<Difference> list) {
  if (list.size() > kSchemaDifferenceLimit)
    return err(AppError::internal("these two schemas differ in " + std::to_string(list.size()) +
                                  " places and a comparison carries " + std::to_string(kSchemaDifferenceLimit)));
  return list;
}

SchemaChanges schema_changes(const SchemaSnapshot& source, const SchemaSnapshot& target) {
  using C = DdlChange;
  const std::string& schema = target.schema;
  SchemaChanges out;
  std::vector<DdlChange> held_back;
  auto target_tables = first_by_name(target.tables);
  auto source_tables = first_by_name(source.tables);

  for (const auto& s : source.tables) {
    const SnapshotTable* t = partner_of(target_tables, s.name);
    if (!t) {
      if (s.kind == NodeKind::Table) create_missing_table(schema, s, out.changes, held_back, out.unwritable);
      continue;
    }
    if (t->kind != s.kind) {
      out.unwritable.push_back(Unwritable{Unwritable::KindDiffers{s.name, s.kind, t->kind}});
      continue;
    }
    for (auto& add : missing_columns(schema, s, *t)) out.changes.push_back(C{std::move(add)});
    auto target_columns = first_by_name(t->columns);
    for (const auto& sc : s.columns) {
      const SnapshotColumn* tc = partner_of(target_columns, sc.name);
      if (!tc) continue;
      if (sc.type_name != tc->type_name) out.changes.push_back(C{C::ChangeType{schema, s.name, sc.name, sc.type_name}});
      if (sc.nullable != tc->nullable)
        out.changes.push_back(C{C::SetNullability{schema, s.name, sc.name, sc.nullable}});
      if (!same_default(sc.default_value, tc->default_value))
        out.changes.push_back(C{C::SetDefault{schema, s.name, sc.name, sc.default_value}});
    }
    for (const auto& sc : s.columns)
      if (const SnapshotColumn* tc = partner_of(target_columns, sc.name); tc && tc->position != sc.position)
        out.unwritable.push_back(Unwritable{Unwritable::PositionDiffers{s.name, sc.name}});
    for (auto& u : missing_constraints(s, t->constraints)) out.unwritable.push_back(std::move(u));
    for (auto& index : missing_indexes(schema, s, *t))
      if (!backs_primary_key(s, index.name.value_or(""))) held_back.push_back(C{std::move(index)});
  }

  for (const auto& t : target.tables) {
    const SnapshotTable* s = partner_of(source_tables, t.name);
    if (!s) {
      if (t.kind == NodeKind::Table || t.kind == NodeKind::View)
        out.unwritable.push_back(Unwritable{Unwritable::NotDropped{t.name}});
      continue;
    }
    if (s->kind != t.kind) continue;
    auto source_columns = first_by_name(s->columns);
    for (const auto& tc : t.columns)
      if (!partner_of(source_columns, tc.name)) out.changes.push_back(C{C::DropColumn{schema, t.name, tc.name}});
    auto source_indexes = first_by_name(s->indexes);
    for (const auto& ti : t.indexes)
      if (!partner_of(source_indexes, ti.name) && !backs_primary_key(t, ti.name))
        out.changes.push_back(C{C::RemoveIndex{schema, ti.name, Dependents::Refuse}});
    for (auto& u : missing_constraints(t, s->constraints)) out.unwritable.push_back(std::move(u));
  }

  for (auto& c : held_back) out.changes.push_back(std::move(c));
  return out;
}

}  // namespace qv
