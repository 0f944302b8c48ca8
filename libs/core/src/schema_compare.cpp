#include "qv/core/schema_compare.h"
#include "qv/core/ascii_case.h"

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

// ---- names of the compared schema inside a default ------------------------------------

bool simple_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string identifier_text(std::string_view name) {
  if (simple_identifier(name)) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c & 0x80); }
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// One identifier at `i` (bare, folded to lower case as the server folds it,
// or quoted), its name and where it ends; none when none starts there.
struct Word {
  std::string name;
  std::size_t end = 0;
};
std::optional<Word> word_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return std::nullopt;
  if (t[i] == '"') {
    Word w;
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      if (t[j] != '"') {
        w.name += t[j];
        continue;
      }
      if (j + 1 < t.size() && t[j + 1] == '"') {
        w.name += '"';
        ++j;
        continue;
      }
      w.end = j + 1;
      return w;
    }
    return std::nullopt;
  }
  if (!is_word_start(t[i])) return std::nullopt;
  Word w;
  std::size_t j = i;
  while (j < t.size() && is_word_char(t[j])) {
    w.name += text::ascii_lower(t[j++]);
  }
  w.end = j;
  return w;
}

// The text of the literal whose opening quote is at `open`, its doubled
// quotes single, and where its closing quote stands (the text's end when it
// has none).
std::pair<std::string, std::size_t> text_literal_at(std::string_view t, std::size_t open) {
  std::string body;
  std::size_t j = open + 1;
  for (; j < t.size(); ++j) {
    if (t[j] == '\'') {
      if (j + 1 < t.size() && t[j + 1] == '\'') {
        body += '\'';
        ++j;
        continue;
      }
      break;
    }
    body += t[j];
  }
  return {std::move(body), j};
}

// A qualified name inside a regclass literal ('shop.orders_id_seq'), its
// parts unquoted; none when the literal is not one.
std::optional<std::vector<std::string>> literal_name(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (true) {
    auto w = word_at(text, i);
    if (!w) return std::nullopt;
    parts.push_back(w->name);
    i = w->end;
    if (i == text.size()) return parts;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

// The default with every name qualified by `from` (and every name of a
// regclass literal that is qualified by nothing, which a server prints so
// for an object of the schema on its search path, "public") qualified by
// `to` instead, or by `mark` when given: a text that cannot stand in a name,
// so that two defaults compare alike whatever their schemas are called.
std::string mapped_default(std::string_view t, const std::string& from, const std::string& to, bool unqualified_public,
                           const char* mark = nullptr) {
  const std::string into = mark ? std::string(mark) : identifier_text(to);
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\'') {
      // A text literal; when a cast to regclass follows, it names a relation.
      auto [body, j] = text_literal_at(t, i);
      if (j >= t.size()) {
        out.append(t.substr(i));
        break;
      }
      std::size_t after = j + 1;
      bool regclass = t.substr(after).starts_with("::regclass");
      auto parts = regclass ? literal_name(body) : std::nullopt;
      if (parts && ((parts->size() == 2 && (*parts)[0] == from) ||
                    (parts->size() == 1 && unqualified_public && from == "public"))) {
        std::string name = into + "." + identifier_text(parts->back());
        std::string quoted;
        for (char q : name) {
          if (q == '\'') quoted += '\'';
          quoted += q;
        }
        out += "'" + quoted + "'";
      } else {
        out.append(t.substr(i, after - i));
      }
      i = after;
      continue;
    }
    if (c == '"' || is_word_start(c)) {
      auto w = word_at(t, i);
      if (!w) {
        out.append(t.substr(i));
        break;
      }
      // A name qualified by the compared schema: a function, a sequence.
      bool prefix = i == 0 || !is_word_char(t[i - 1]);
      if (prefix && w->name == from && w->end < t.size() && t[w->end] == '.' && word_at(t, w->end + 1)) {
        out += into;
      } else {
        out.append(t.substr(i, w->end - i));
      }
      i = w->end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The sequences a default draws from in `schema` (nextval('schema.x'::regclass)).
std::vector<std::string> sequences_drawn(std::string_view t, const std::string& schema) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = t.find("nextval('", at)) != std::string_view::npos) {
    auto [body, j] = text_literal_at(t, at + 8);
    at = j;
    auto parts = literal_name(body);
    if (parts && ((parts->size() == 2 && (*parts)[0] == schema) || (parts->size() == 1 && schema == "public")))
      out.push_back(parts->back());
  }
  return out;
}

// A type of the compared schema's own (an enumeration, a domain) is spelled
// qualified by that schema wherever it is not on the search path: shop's
// shop.mood is shop2's shop2.mood, and the target is given its own.
bool same_type_of(const std::string& a, const std::string& a_schema, const std::string& b,
                  const std::string& b_schema) {
  if (a == b) return true;
  static const char kMark[] = "\x01";
  return mapped_default(a, a_schema, "", false, kMark) == mapped_default(b, b_schema, "", false, kMark);
}

std::string target_type(const std::string& kind, const std::string& source, const std::string& target) {
  if (source == target) return kind;
  return mapped_default(kind, source, target, false);
}

template <class Make>
void append_one_sided(std::vector<Difference>& out, const std::vector<OneSided>& found, Make make) {
  for (const auto& o : found) out.push_back(Difference{make(o)});
}

void compare_pair(const SnapshotTable& l, const std::string& l_schema, const SnapshotTable& r,
                  const std::string& r_schema, std::vector<Difference>& out) {
  using D = Difference;
  if (l.kind != r.kind) out.push_back(D{D::KindDiffers{l.name, l.kind, r.kind}});
  append_one_sided(out, one_sided_columns(l.name, l.columns, r.columns), [](const OneSided& o) {
    return D::ColumnOnly{o.side, o.table, o.name};
  });
  auto right_columns = first_by_name(r.columns);
  for (const auto& lc : l.columns) {
    const SnapshotColumn* rc = partner_of(right_columns, lc.name);
    if (!rc) continue;
    if (!same_type_of(lc.type_name, l_schema, rc->type_name, r_schema))
      out.push_back(D{D::TypeDiffers{l.name, lc.name, lc.type_name, rc->type_name}});
    if (lc.nullable != rc->nullable)
      out.push_back(D{D::NullabilityDiffers{l.name, lc.name, lc.nullable, rc->nullable}});
    if (!same_default_of(lc.default_value, l_schema, rc->default_value, r_schema))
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

// The index a server makes for a key or unique constraint carries the
// constraint's name, and the server refuses to drop it while the constraint
// stands; the constraint is named as unwritable instead.
bool backs_constraint(const SnapshotTable& t, const std::string& index) {
  for (const auto& c : t.constraints)
    if (c.name == index) return true;
  return false;
}

// A new index is held back to the end of the script. One whose keys are all
// expressions has no column in the snapshot, which holds no expression
// text: it cannot be made from its name, and building it over nothing (or
// over something else) would leave another index under its name, so it is
// named as not made instead.
void hold_back_index(DdlChange::CreateIndex index, std::vector<DdlChange>& held_back,
                     std::vector<Unwritable>& unwritable) {
  if (index.columns.empty())
    unwritable.push_back(Unwritable{Unwritable::NotCreated{index.name.value_or(""), NodeKind::Index}});
  else held_back.push_back(DdlChange{std::move(index)});
}

// A table only the source holds, made as the source has it: its columns, its
// primary key inside the create statement, then (held back to the end, with
// the other new indexes) the indexes that stand on their own. What else
// constrains it has no statement of its own and is named as unwritable.
// The sequences a default the target is given draws from, made first where
// the target lacks them and the source has them: the target's tables then
// count on sequences of their own, never on the source's.
struct SequencesMade {
  const SchemaSnapshot& source;
  const SchemaSnapshot& target;
  std::vector<std::string> made;

  void before(const std::optional<std::string>& written, std::vector<DdlChange>& changes) {
    if (!written) return;
    for (auto& name : sequences_drawn(*written, target.schema)) {
      auto has = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), name) != list.end();
      };
      if (has(target.sequences) || has(made) || !has(source.sequences)) continue;
      made.push_back(name);
      changes.push_back(DdlChange{DdlChange::CreateSequence{target.schema, name}});
    }
  }
};

void create_missing_table(const SchemaSnapshot& source, const std::string& schema, const SnapshotTable& s,
                          std::vector<DdlChange>& changes, std::vector<DdlChange>& held_back,
                          std::vector<Unwritable>& unwritable, SequencesMade& sequences) {
  using C = DdlChange;
  const SnapshotConstraint* key = primary_key_of(s);
  auto in_key = [&](const std::string& column) {
    return key && std::find(key->columns.begin(), key->columns.end(), column) != key->columns.end();
  };
  C::CreateTable create{schema, s.name, {}};
  for (const auto& c : s.columns) {
    auto written = target_default(c.default_value, source.schema, schema);
    sequences.before(written, changes);
    create.columns.push_back(NewColumn{c.name, target_type(c.type_name, source.schema, schema), c.nullable,
                                       std::move(written), in_key(c.name)});
  }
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
    if (!constrained(index.name.value_or(""))) hold_back_index(std::move(index), held_back, unwritable);
}

}  // namespace

bool same_default(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// Two defaults compare alike when they differ only in the names of their own
// schemas: shop's nextval('shop.x_seq'::regclass) is shop2's
// nextval('shop2.x_seq'::regclass).
bool same_default_of(const std::optional<std::string>& a, const std::string& a_schema,
                     const std::optional<std::string>& b, const std::string& b_schema) {
  if (same_default(a, b)) return true;
  if (!a || !b) return false;
  static const char kMark[] = "\x01";
  return mapped_default(*a, a_schema, "", true, kMark) == mapped_default(*b, b_schema, "", true, kMark);
}

// The source's default as the target writes it: the source's schema named as
// the target's.
std::optional<std::string> target_default(const std::optional<std::string>& d, const std::string& source,
                                          const std::string& target) {
  if (!d || source == target) return d;
  return mapped_default(*d, source, target, true);
}

std::vector<Difference> schema_differences(const SchemaSnapshot& left, const SchemaSnapshot& right) {
  std::vector<Difference> out;
  append_one_sided(out, one_sided_tables(left.tables, right.tables), [](const OneSided& o) {
    return Difference::TableOnly{o.side, o.table};
  });
  auto right_tables = first_by_name(right.tables);
  for (const auto& l : left.tables)
    if (const SnapshotTable* r = partner_of(right_tables, l.name)) compare_pair(l, left.schema, *r, right.schema, out);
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

  SequencesMade sequences{source, target, {}};
  for (const auto& s : source.tables) {
    const SnapshotTable* t = partner_of(target_tables, s.name);
    if (!t) {
      if (s.kind == NodeKind::Table)
        create_missing_table(source, schema, s, out.changes, held_back, out.unwritable, sequences);
      else out.unwritable.push_back(Unwritable{Unwritable::NotCreated{s.name, s.kind}});
      continue;
    }
    if (t->kind != s.kind) {
      out.unwritable.push_back(Unwritable{Unwritable::KindDiffers{s.name, s.kind, t->kind}});
      continue;
    }
    auto target_columns = first_by_name(t->columns);
    if (s.kind == NodeKind::View || s.kind == NodeKind::MaterializedView) {
      // A view's columns are its query's: no statement of a script changes
      // them but a new body, which the snapshot does not hold.
      bool differs = s.columns.size() != t->columns.size();
      for (const auto& sc : s.columns) {
        const SnapshotColumn* tc = partner_of(target_columns, sc.name);
        differs = differs || !tc || !same_type_of(sc.type_name, source.schema, tc->type_name, schema) ||
                  tc->nullable != sc.nullable || tc->position != sc.position;
      }
      if (differs) out.unwritable.push_back(Unwritable{Unwritable::BodyDiffers{s.name, s.kind}});
      for (auto& index : missing_indexes(schema, s, *t)) hold_back_index(std::move(index), held_back, out.unwritable);
      continue;
    }
    // An added column comes without the source's default: the default may
    // name what only the source holds, and the next compare shows it.
    for (auto& add : missing_columns(schema, s, *t)) {
      add.kind = target_type(add.kind, source.schema, schema);
      out.changes.push_back(C{std::move(add)});
    }
    for (const auto& sc : s.columns) {
      const SnapshotColumn* tc = partner_of(target_columns, sc.name);
      if (!tc) continue;
      if (!same_type_of(sc.type_name, source.schema, tc->type_name, schema))
        out.changes.push_back(
            C{C::ChangeType{schema, s.name, sc.name, target_type(sc.type_name, source.schema, schema)}});
      if (sc.nullable != tc->nullable)
        out.changes.push_back(C{C::SetNullability{schema, s.name, sc.name, sc.nullable}});
      if (!same_default_of(sc.default_value, source.schema, tc->default_value, schema)) {
        auto written = target_default(sc.default_value, source.schema, schema);
        sequences.before(written, out.changes);
        out.changes.push_back(C{C::SetDefault{schema, s.name, sc.name, std::move(written)}});
      }
    }
    for (const auto& sc : s.columns)
      if (const SnapshotColumn* tc = partner_of(target_columns, sc.name); tc && tc->position != sc.position)
        out.unwritable.push_back(Unwritable{Unwritable::PositionDiffers{s.name, sc.name}});
    for (auto& u : missing_constraints(s, t->constraints)) out.unwritable.push_back(std::move(u));
    for (auto& index : missing_indexes(schema, s, *t))
      if (!backs_primary_key(s, index.name.value_or(""))) hold_back_index(std::move(index), held_back, out.unwritable);
  }

  for (const auto& t : target.tables) {
    const SnapshotTable* s = partner_of(source_tables, t.name);
    if (!s) {
      // Whatever its kind: every relation the comparison lists as the
      // target's alone is named here, since none is dropped.
      out.unwritable.push_back(Unwritable{Unwritable::NotDropped{t.name}});
      continue;
    }
    if (s->kind != t.kind) continue;
    if (t.kind == NodeKind::View || t.kind == NodeKind::MaterializedView) {
      // Its columns were judged in the first pass; an index only it holds
      // is removed as any other.
      auto source_indexes = first_by_name(s->indexes);
      for (const auto& ti : t.indexes)
        if (!partner_of(source_indexes, ti.name))
          out.changes.push_back(C{C::RemoveIndex{schema, ti.name, Dependents::Refuse}});
      continue;
    }
    auto source_columns = first_by_name(s->columns);
    auto source_indexes = first_by_name(s->indexes);
    auto removed = [&](const SnapshotIndex& index) {
      return !partner_of(source_indexes, index.name) && !backs_constraint(t, index.name);
    };
    // An index on expressions only names no column, so nothing tells which
    // columns it reads: it is removed before any column is dropped, since a
    // drop of a column it reads takes it along and its own statement would
    // then find nothing and stop the script.
    for (const auto& ti : t.indexes)
      if (ti.columns.empty() && removed(ti))
        out.changes.push_back(C{C::RemoveIndex{schema, ti.name, Dependents::Refuse}});
    for (const auto& tc : t.columns)
      if (!partner_of(source_columns, tc.name)) out.changes.push_back(C{C::DropColumn{schema, t.name, tc.name}});
    // An index over a column the script drops goes with the column: the
    // server drops it there, and a statement of its own would then find
    // nothing to drop and stop the script.
    auto over_dropped_column = [&](const SnapshotIndex& index) {
      return std::any_of(index.columns.begin(), index.columns.end(),
                         [&](const std::string& c) { return !partner_of(source_columns, c); });
    };
    for (const auto& ti : t.indexes)
      if (!ti.columns.empty() && removed(ti) && !over_dropped_column(ti))
        out.changes.push_back(C{C::RemoveIndex{schema, ti.name, Dependents::Refuse}});
    for (auto& u : missing_constraints(t, s->constraints)) out.unwritable.push_back(std::move(u));
  }

  for (auto& c : held_back) out.changes.push_back(std::move(c));
  return out;
}

}  // namespace qv
