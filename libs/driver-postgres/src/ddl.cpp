#include "qv/driver-postgres/ddl_render.h"

#include <charconv>
#include <cstdint>
#include <type_traits>

#include "connection.h"
#include "qv/core/ascii_case.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/refusal.h"
#include "qv/driver/sql_names.h"
#include "qv/sqltext/tokens.h"

namespace qv::driver::postgres {

namespace {

using Text = Result<std::string, RenderFault>;

#define QV_PIECE(var, expr)                          \
  auto var##_piece = (expr);                         \
  if (!var##_piece) return err(var##_piece.error()); \
  const std::string& var = *var##_piece

// White space at both ends removed (the Unicode White_Space characters).
std::string_view trim(std::string_view s) {
  std::size_t pos = 0, start = s.size(), end = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    char32_t c = sqltext::decode_utf8(s, pos);
    if (!sqltext::is_white_space(c)) {
      if (start == s.size()) start = at;
      end = pos;
    }
  }
  if (start == s.size()) return {};
  return s.substr(start, end - start);
}

bool has_zero(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A name the catalogue reported, quoted as received. A zero byte would end
// the statement early in the client library, so the server would run a text
// other than the one shown; it is refused like any other.
Text q(std::string_view name) {
  if (has_zero(name)) return err(RenderFault::ZeroByte);
  return quote_identifier(name);
}

// An object addressed by schema and name.
Text y(std::string_view schema, std::string_view name) {
  QV_PIECE(s, q(schema));
  QV_PIECE(n, q(name));
  return s + "." + n;
}

// A new name typed by a person.
Text n(std::string_view typed) {
  QV_PIECE(g, guard_name(typed));
  return quote_identifier(g);
}

// An existing column chosen by a person. Its name comes from the catalogue,
// so it is quoted exactly as received: trimmed, " a" would address a column
// "a", and a drop would remove the wrong one.
Text c(std::string_view column) {
  if (trim(column).empty()) return err(RenderFault::NoColumn);
  return q(column);
}

// An existing attribute of a composite type, chosen like a column.
Text attribute(std::string_view name) {
  if (trim(name).empty()) return err(RenderFault::NoName);
  return q(name);
}

// Whether an index made with this access method keeps its keys in order, so
// that a key column may say its direction and where its nulls go. Of the
// server's own methods only the B-tree, also the one an index without a
// method gets, does; gin, gist, hash, brin and the methods of extensions
// refuse both clauses. The method is an identifier, folded unless quoted.
bool orders_keys(const std::optional<std::string>& method) {
  if (!method) return true;
  std::string_view m = trim(*method);
  if (m.size() >= 2 && m.front() == '"' && m.back() == '"') return m.substr(1, m.size() - 2) == "btree";
  return text::ascii_iequals(m, "btree");
}

// A type, expression, bound or definition: spliced as it came.
Text spliced(std::string_view text) {
  if (has_zero(text)) return err(RenderFault::ZeroByte);
  return std::string(text);
}

// A routine addressed by its schema and its catalogue signature: the name
// before the first bracket is quoted, the argument list follows as written.
Text routine(std::string_view schema, std::string_view signature) {
  if (has_zero(signature)) return err(RenderFault::ZeroByte);
  auto open = signature.find('(');
  if (open == std::string_view::npos) return y(schema, signature);
  QV_PIECE(head, y(schema, signature.substr(0, open)));
  return head + std::string(signature.substr(open));
}

// A privilege is spliced bare (quoting would make it an identifier), so it
// may hold nothing that could end the keyword and start something else.
Text privilege(std::string_view word) {
  bool letter = false;
  for (char ch : word) {
    bool is_letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (!is_letter && ch != ' ') return err(RenderFault::NotAPrivilege);
    letter = letter || is_letter;
  }
  if (!letter) return err(RenderFault::NotAPrivilege);
  return std::string(word);
}

// The catalogue's own rendering of a partition, spliced unchanged once it is
// seen to be nothing but one or two quoted identifiers joined by a dot.
Text partition_address(std::string_view address) {
  if (has_zero(address)) return err(RenderFault::ZeroByte);
  std::size_t i = 0;
  auto quoted = [&] {
    if (i >= address.size() || address[i] != '"') return false;
    ++i;
    std::size_t inside = 0;
    while (i < address.size()) {
      if (address[i] == '"') {
        if (i + 1 < address.size() && address[i + 1] == '"') {
          i += 2;
          ++inside;
          continue;
        }
        ++i;
        return inside > 0;
      }
      ++i;
      ++inside;
    }
    return false;
  };
  if (!quoted()) return err(RenderFault::NotAPartitionAddress);
  if (i < address.size()) {
    if (address[i] != '.') return err(RenderFault::NotAPartitionAddress);
    ++i;
    if (!quoted()) return err(RenderFault::NotAPartitionAddress);
  }
  if (i != address.size()) return err(RenderFault::NotAPartitionAddress);
  return std::string(address);
}

Text number(std::string_view text) {
  auto v = parse_whole_number(text);
  if (!v) return err(v.error());
  return std::to_string(*v);
}

Text note(const std::optional<std::string>& text) {
  if (!text) return std::string("null");
  return quote_literal(*text);
}

std::string_view cascade(Dependents d) { return d == Dependents::Remove ? " cascade" : ""; }

std::string_view word(ObjectNote k) {
  switch (k) {
    case ObjectNote::Index: return "index";
    case ObjectNote::Type: return "type";
    case ObjectNote::Routine: return "routine";
  }
  return "";
}

Text sequence_words(const SequenceSetting& s) {
  using S = SequenceSetting;
  return std::visit(
      [](const auto& v) -> Text {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, S::IncrementBy>) {
          QV_PIECE(x, number(v.value));
          return "increment by " + x;
        } else if constexpr (std::is_same_v<V, S::StartWith>) {
          QV_PIECE(x, number(v.value));
          return "start with " + x;
        } else if constexpr (std::is_same_v<V, S::MinValue>) {
          if (!v.value) return std::string("no minvalue");
          QV_PIECE(x, number(*v.value));
          return "minvalue " + x;
        } else if constexpr (std::is_same_v<V, S::MaxValue>) {
          if (!v.value) return std::string("no maxvalue");
          QV_PIECE(x, number(*v.value));
          return "maxvalue " + x;
        } else if constexpr (std::is_same_v<V, S::Cycles>) {
          return std::string(v.value ? "cycle" : "no cycle");
        } else if constexpr (std::is_same_v<V, S::RestartWith>) {
          if (!v.value) return std::string("restart");
          QV_PIECE(x, number(*v.value));
          return "restart with " + x;
        } else {
          return "as " + std::string(sql_word(v.value));
        }
      },
      s.value);
}

Text new_column(const NewColumn& col, bool key_of_its_own = true) {
  QV_PIECE(name, n(col.column));
  QV_PIECE(kind, spliced(col.kind));
  std::string out = name + " " + kind;
  if (!col.nullable) out += " not null";
  if (col.default_) {
    QV_PIECE(d, spliced(*col.default_));
    out += " default " + d;
  }
  if (col.primary_key && key_of_its_own) out += " primary key";
  return out;
}

std::string role_words(const std::vector<RoleSetting>& settings) {
  std::string out;
  for (const auto& s : settings) out += " " + sql_word(s);
  return out;
}

using D = DdlChange;

// One statement per change.
struct Statement {
  Text operator()(const D::AddColumn& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, n(v.column));
    QV_PIECE(kind, spliced(v.kind));
    return "alter table " + t + " add column " + col + " " + kind + (v.nullable ? "" : " not null");
  }
  Text operator()(const D::RenameColumn& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    QV_PIECE(to, n(v.to));
    return "alter table " + t + " rename column " + col + " to " + to;
  }
  Text operator()(const D::ChangeType& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    QV_PIECE(kind, spliced(v.kind));
    return "alter table " + t + " alter column " + col + " type " + kind;
  }
  Text operator()(const D::DropColumn& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    return "alter table " + t + " drop column " + col;
  }
  Text operator()(const D::RenameRelation& v) const {
    QV_PIECE(t, y(v.schema, v.relation));
    QV_PIECE(to, n(v.to));
    return "alter table " + t + " rename to " + to;
  }
  Text operator()(const D::ValidateConstraint& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(k, q(v.constraint));
    return "alter table " + t + " validate constraint " + k;
  }
  Text operator()(const D::CreateExtension& v) const {
    QV_PIECE(e, n(v.extension));
    return "create extension " + e;
  }
  Text operator()(const D::SetExtensionSchema& v) const {
    QV_PIECE(e, q(v.extension));
    QV_PIECE(s, q(v.schema));
    return "alter extension " + e + " set schema " + s;
  }
  Text operator()(const D::UpdateExtension& v) const {
    QV_PIECE(e, q(v.extension));
    return "alter extension " + e + " update";
  }
  Text operator()(const D::CreateSequence& v) const {
    QV_PIECE(s, n(v.schema));
    QV_PIECE(name, n(v.sequence));
    return "create sequence " + s + "." + name;
  }
  Text operator()(const D::CreatePartition& v) const {
    QV_PIECE(s, q(v.schema));
    QV_PIECE(p, n(v.partition));
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(bound, spliced(trim(v.bound)));
    return "create table " + s + "." + p + " partition of " + t + " " + bound;
  }
  Text operator()(const D::AttachPartition& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(p, partition_address(v.partition));
    QV_PIECE(bound, spliced(trim(v.bound)));
    return "alter table " + t + " attach partition " + p + " " + bound;
  }
  Text operator()(const D::DetachPartition& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(p, partition_address(v.partition));
    return "alter table " + t + " detach partition " + p + (v.mode == Concurrency::Concurrently ? " concurrently" : "");
  }
  Text operator()(const D::RemoveRelation& v) const {
    QV_PIECE(t, y(v.schema, v.relation));
    return "drop " + std::string(sql_word(v.kind)) + " " + t + std::string(cascade(v.dependents));
  }
  Text operator()(const D::CommentOnRelation& v) const {
    QV_PIECE(t, y(v.schema, v.relation));
    QV_PIECE(x, note(v.text));
    return "comment on " + std::string(sql_word(v.kind)) + " " + t + " is " + x;
  }
  Text operator()(const D::CommentOnObject& v) const {
    QV_PIECE(target, v.kind == ObjectNote::Routine ? routine(v.schema, v.name) : y(v.schema, v.name));
    QV_PIECE(x, note(v.text));
    return "comment on " + std::string(word(v.kind)) + " " + target + " is " + x;
  }
  Text operator()(const D::CommentOnPart& v) const {
    QV_PIECE(name, q(v.name));
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(x, note(v.text));
    return "comment on " + std::string(sql_word(v.kind)) + " " + name + " on " + t + " is " + x;
  }
  Text operator()(const D::CommentOnCluster& v) const {
    QV_PIECE(name, q(v.name));
    QV_PIECE(x, note(v.text));
    return "comment on " + std::string(sql_word(v.kind)) + " " + name + " is " + x;
  }
  Text operator()(const D::CommentOnSchema& v) const {
    QV_PIECE(s, q(v.schema));
    QV_PIECE(x, note(v.text));
    return "comment on schema " + s + " is " + x;
  }
  Text operator()(const D::CommentOnColumn& v) const {
    QV_PIECE(col, c(v.column));
    QV_PIECE(t, y(v.schema, v.relation));
    QV_PIECE(x, note(v.text));
    return "comment on column " + t + "." + col + " is " + x;
  }
  Text operator()(const D::CreateIndex& v) const {
    std::string name;
    if (v.name) {
      QV_PIECE(g, n(*v.name));
      name = g + " ";
    }
    QV_PIECE(t, y(v.schema, v.table));
    std::string out = std::string("create ") + (v.unique ? "unique " : "") + "index " + name + "on " + t;
    if (v.method) {
      QV_PIECE(m, spliced(*v.method));
      out += " using " + m;
    }
    const bool ordered = orders_keys(v.method);
    out += " (";
    for (std::size_t i = 0; i < v.columns.size(); ++i) {
      QV_PIECE(col, q(v.columns[i].column));
      if (i) out += ", ";
      out += col;
      if (ordered)
        out += std::string(v.columns[i].descending ? " desc" : "") +
               (v.columns[i].nulls_first ? " nulls first" : " nulls last");
    }
    out += ")";
    if (!v.include.empty()) {
      out += " include (";
      for (std::size_t i = 0; i < v.include.size(); ++i) {
        QV_PIECE(col, q(v.include[i]));
        if (i) out += ", ";
        out += col;
      }
      out += ")";
    }
    if (v.predicate) {
      QV_PIECE(p, spliced(trim(*v.predicate)));
      out += " where " + p;
    }
    return out;
  }
  Text operator()(const D::RemoveIndex& v) const {
    QV_PIECE(i, y(v.schema, v.index));
    return "drop index " + i + std::string(cascade(v.dependents));
  }
  Text operator()(const D::RenameIndex& v) const {
    QV_PIECE(i, y(v.schema, v.index));
    QV_PIECE(to, n(v.to));
    return "alter index " + i + " rename to " + to;
  }
  Text operator()(const D::SetNullability& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    return "alter table " + t + " alter column " + col + (v.nullable ? " drop" : " set") + " not null";
  }
  Text operator()(const D::AddEnumValue& v) const {
    QV_PIECE(t, y(v.schema, v.name));
    QV_PIECE(value, quote_literal(v.value));
    std::string out = "alter type " + t + " add value " + value;
    // A label is a value: trimmed only to see that one was given, then
    // quoted unchanged, since blanks can be part of an existing label.
    if (const auto* before = std::get_if<EnumPlace::Before>(&v.beside.value)) {
      if (trim(before->value).empty()) return err(RenderFault::NoNeighbour);
      QV_PIECE(l, quote_literal(before->value));
      out += " before " + l;
    } else if (const auto* after = std::get_if<EnumPlace::After>(&v.beside.value)) {
      if (trim(after->value).empty()) return err(RenderFault::NoNeighbour);
      QV_PIECE(l, quote_literal(after->value));
      out += " after " + l;
    }
    return out;
  }
  Text operator()(const D::RenameEnumValue& v) const {
    QV_PIECE(t, y(v.schema, v.name));
    QV_PIECE(value, quote_literal(v.value));
    QV_PIECE(to, quote_literal(v.to));
    return "alter type " + t + " rename value " + value + " to " + to;
  }
  Text operator()(const D::AddTypeAttribute& v) const {
    QV_PIECE(t, y(v.schema, v.name));
    QV_PIECE(a, n(v.attribute));
    QV_PIECE(kind, spliced(v.kind));
    return "alter type " + t + " add attribute " + a + " " + kind;
  }
  Text operator()(const D::DropTypeAttribute& v) const {
    QV_PIECE(t, y(v.schema, v.name));
    QV_PIECE(a, attribute(v.attribute));
    return "alter type " + t + " drop attribute " + a;
  }
  Text operator()(const D::RenameTypeAttribute& v) const {
    QV_PIECE(t, y(v.schema, v.name));
    QV_PIECE(a, attribute(v.attribute));
    QV_PIECE(to, n(v.to));
    return "alter type " + t + " rename attribute " + a + " to " + to;
  }
  Text operator()(const D::SetSequence& v) const {
    QV_PIECE(s, y(v.schema, v.sequence));
    std::string out = "alter sequence " + s;
    for (const auto& setting : v.settings) {
      QV_PIECE(w, sequence_words(setting));
      out += " " + w;
    }
    return out;
  }
  Text operator()(const D::Reindex& v) const {
    QV_PIECE(i, y(v.schema, v.index));
    return std::string("reindex index") + (v.mode == Concurrency::Concurrently ? " concurrently" : "") + " " + i;
  }
  Text operator()(const D::AddIdentity& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    return "alter table " + t + " alter column " + col + " add generated " + std::string(sql_word(v.identity)) +
           " as identity";
  }
  Text operator()(const D::SetIdentity& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    return "alter table " + t + " alter column " + col + " set generated " + std::string(sql_word(v.identity));
  }
  Text operator()(const D::DropIdentity& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    return "alter table " + t + " alter column " + col + " drop identity";
  }
  Text operator()(const D::DropGenerated& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    return "alter table " + t + " alter column " + col + " drop expression";
  }
  Text operator()(const D::SetTableState& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    std::string out = "alter table " + t + " ";
    for (std::size_t i = 0; i < v.settings.size(); ++i) {
      if (i) out += ", ";
      out += sql_word(v.settings[i]);
    }
    return out;
  }
  Text operator()(const D::SetDefault& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(col, c(v.column));
    if (!v.expression) return "alter table " + t + " alter column " + col + " drop default";
    QV_PIECE(e, spliced(*v.expression));
    return "alter table " + t + " alter column " + col + " set default " + e;
  }
  Text operator()(const D::AddConstraint& v) const {
    std::string name;
    if (v.constraint) {
      QV_PIECE(g, n(*v.constraint));
      name = "constraint " + g + " ";
    }
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(d, spliced(v.definition));
    return "alter table " + t + " add " + name + d;
  }
  Text operator()(const D::RemoveConstraint& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(k, q(v.constraint));
    return "alter table " + t + " drop constraint " + k + std::string(cascade(v.dependents));
  }
  Text operator()(const D::RenameConstraint& v) const {
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(k, q(v.constraint));
    QV_PIECE(to, n(v.to));
    return "alter table " + t + " rename constraint " + k + " to " + to;
  }
  Text operator()(const D::RemoveRoutine& v) const {
    QV_PIECE(f, routine(v.schema, v.routine));
    return "drop function " + f + std::string(cascade(v.dependents));
  }
  Text operator()(const D::RenameRoutine& v) const {
    QV_PIECE(f, routine(v.schema, v.routine));
    QV_PIECE(to, n(v.to));
    return "alter function " + f + " rename to " + to;
  }
  Text operator()(const D::RemoveType& v) const {
    QV_PIECE(t, y(v.schema, v.name));
    return "drop type " + t + std::string(cascade(v.dependents));
  }
  Text operator()(const D::RenameType& v) const {
    QV_PIECE(t, y(v.schema, v.name));
    QV_PIECE(to, n(v.to));
    return "alter type " + t + " rename to " + to;
  }
  Text operator()(const D::RemoveTrigger& v) const {
    QV_PIECE(tr, q(v.trigger));
    QV_PIECE(t, y(v.schema, v.table));
    return "drop trigger " + tr + " on " + t + std::string(cascade(v.dependents));
  }
  Text operator()(const D::RenameTrigger& v) const {
    QV_PIECE(tr, q(v.trigger));
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(to, n(v.to));
    return "alter trigger " + tr + " on " + t + " rename to " + to;
  }
  Text operator()(const D::RemoveExtension& v) const {
    QV_PIECE(e, q(v.extension));
    return "drop extension " + e + std::string(cascade(v.dependents));
  }
  Text operator()(const D::CreateRole& v) const {
    QV_PIECE(r, n(v.role));
    return "create role " + r + role_words(v.settings);
  }
  Text operator()(const D::AlterRole& v) const {
    QV_PIECE(r, q(v.role));
    return "alter role " + r + " with" + role_words(v.settings);
  }
  Text operator()(const D::RenameRole& v) const {
    QV_PIECE(r, q(v.role));
    QV_PIECE(to, n(v.to));
    return "alter role " + r + " rename to " + to;
  }
  Text operator()(const D::RemoveRole& v) const {
    QV_PIECE(r, q(v.role));
    return "drop role " + r;
  }
  Text operator()(const D::RevokeGrant& v) const {
    QV_PIECE(p, privilege(v.privilege));
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(r, q(v.role));
    return std::string("revoke ") + (v.revoking == Revoking::OptionOnly ? "grant option for " : "") + p + " on " + t +
           " from " + r;
  }
  Text operator()(const D::AddGrant& v) const {
    QV_PIECE(p, privilege(v.privilege));
    QV_PIECE(t, y(v.schema, v.table));
    QV_PIECE(r, q(v.role));
    return "grant " + p + " on " + t + " to " + r + (v.grantable == Grantable::PassedOn ? " with grant option" : "");
  }
  Text operator()(const D::RemoveTablespace& v) const {
    QV_PIECE(s, q(v.tablespace));
    return "drop tablespace " + s;
  }
  Text operator()(const D::RemoveForeignServer& v) const {
    QV_PIECE(s, q(v.server));
    return "drop server " + s + std::string(cascade(v.dependents));
  }
  Text operator()(const D::RenameForeignServer& v) const {
    QV_PIECE(s, q(v.server));
    QV_PIECE(to, n(v.to));
    return "alter server " + s + " rename to " + to;
  }
  Text operator()(const D::RenameTablespace& v) const {
    QV_PIECE(s, q(v.tablespace));
    QV_PIECE(to, n(v.to));
    return "alter tablespace " + s + " rename to " + to;
  }
  Text operator()(const D::CreateSchema& v) const {
    QV_PIECE(s, n(v.schema));
    return "create schema " + s;
  }
  Text operator()(const D::RemoveSchema& v) const {
    QV_PIECE(s, q(v.schema));
    return "drop schema " + s + std::string(cascade(v.dependents));
  }
  Text operator()(const D::RenameSchema& v) const {
    QV_PIECE(s, q(v.schema));
    QV_PIECE(to, n(v.to));
    return "alter schema " + s + " rename to " + to;
  }
  Text operator()(const D::CreateTable& v) const {
    // The columns are looked at first, so a form's first faulty column is
    // what the person reads even when the names above it are blank too.
    // A key of several columns is one constraint of the table: marked on
    // each column it would be several keys, which the server refuses.
    std::size_t keyed = 0;
    for (const auto& c : v.columns) keyed += c.primary_key ? 1 : 0;
    std::string cols, key;
    for (std::size_t i = 0; i < v.columns.size(); ++i) {
      QV_PIECE(col, new_column(v.columns[i], keyed == 1));
      if (i) cols += ", ";
      cols += col;
      if (keyed > 1 && v.columns[i].primary_key) {
        QV_PIECE(name, n(v.columns[i].column));
        key += (key.empty() ? "" : ", ") + name;
      }
    }
    if (!key.empty()) cols += ", primary key (" + key + ")";
    QV_PIECE(s, n(v.schema));
    QV_PIECE(t, n(v.table));
    return "create table " + s + "." + t + " (" + cols + ")";
  }
};

#undef QV_PIECE

}  // namespace

std::string render_fault_sentence(RenderFault f) {
  switch (f) {
    case RenderFault::NoName: return std::string(kNeedsName);
    case RenderFault::ZeroByte: return std::string(kZeroByteInStatement);
    case RenderFault::NameTooLong: return name_too_long(kNameLimit);
    case RenderFault::NotWholeNumber: return std::string(kNeedsWholeNumber);
    case RenderFault::NoColumn: return std::string(kChooseColumn);
    case RenderFault::NoNeighbour: return std::string(kSayWhichValue);
    case RenderFault::NotAPrivilege: return std::string(kNotAPrivilege);
    case RenderFault::NotAPartitionAddress: return std::string(kNotAPartitionAddress);
  }
  return "";
}

Result<std::vector<std::string>, RenderFault> render_change(const DdlChange& change) {
  auto one = std::visit(Statement{}, change.value);
  if (!one) return err(one.error());
  return std::vector<std::string>{std::move(*one)};
}

bool change_is_reversible(const DdlChange& change) {
  if (std::holds_alternative<DdlChange::RemoveTablespace>(change.value)) return false;
  if (const auto* r = std::get_if<DdlChange::Reindex>(&change.value)) return r->mode == Concurrency::Wait;
  if (const auto* d = std::get_if<DdlChange::DetachPartition>(&change.value)) return d->mode == Concurrency::Wait;
  return true;
}

Result<std::string, RenderFault> guard_name(std::string_view typed) {
  auto name = trim(typed);
  if (name.empty()) return err(RenderFault::NoName);
  if (has_zero(name)) return err(RenderFault::ZeroByte);
  if (name.size() > kNameLimit) return err(RenderFault::NameTooLong);
  return std::string(name);
}

Result<std::string, RenderFault> quote_literal(std::string_view text) {
  if (has_zero(text)) return err(RenderFault::ZeroByte);
  bool backslash = text.find('\\') != std::string_view::npos;
  std::string body;
  body.reserve(text.size() + 2);
  for (char ch : text) {
    if (ch == '\'') body.push_back('\'');
    if (ch == '\\') body.push_back('\\');
    body.push_back(ch);
  }
  return (backslash ? "E'" : "'") + body + "'";
}

Result<std::int64_t, RenderFault> parse_whole_number(std::string_view text) {
  auto t = trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return err(RenderFault::NotWholeNumber);
  for (char ch : t)
    if (ch < '0' || ch > '9') return err(RenderFault::NotWholeNumber);
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (r.ec != std::errc()) return err(RenderFault::NotWholeNumber);
  constexpr std::uint64_t most = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > most + (negative ? 1 : 0)) return err(RenderFault::NotWholeNumber);
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == most + 1) return INT64_MIN;
  return -static_cast<std::int64_t>(magnitude);
}

Answer<std::vector<std::string>> PostgresConnection::render_ddl(DdlChange change) {
  if (!conn_) co_return err(connection_closed());
  auto statements = render_change(change);
  if (!statements) co_return err(AppError::internal(render_fault_sentence(statements.error())));
  co_return std::move(*statements);
}
namespace {

// Raised on every way out of a statement, its coroutine abandoned through
// Asio too: the cancel watch ends with it.
struct StatementEnds {
  rt::CancelSignal end;
  ~StatementEnds() { end.cancel(); }
};

}  // namespace

Answer<DdlReport> PostgresConnection::execute_ddl(DdlChange change, rt::CancelSignal cancel) {
  if (!conn_) co_return err(connection_closed());
  auto statements = render_change(change);
  if (!statements) co_return err(AppError::internal(render_fault_sentence(statements.error())));
  if (auto e = co_await ready()) co_return err(*e);
  // The change runs in whatever transaction the session holds. One the server
  // takes only outside a transaction block would be refused there, and the
  // refusal would fail the person's transaction with all its work.
  const bool reversible = change_is_reversible(change);
  if (!reversible && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE)
    co_return err(AppError::refused(std::string(kOneWayChangeInTransaction)));
  // Only what the server says while this change runs goes into the report.
  (void)notices_->take();
  for (const auto& sql : *statements) {
    // The extended protocol without parameters: the server takes exactly one
    // command, so a spliced type or expression holding "; drop ..." is
    // refused rather than run. No transaction is begun or ended here.
    // Read as a console statement is: the session's own settings may have
    // changed how the server reads a string since the last one.
    // A change stopped before its statement went sends nothing more.
    if (cancel.is_cancelled()) co_return err(AppError::cancelled());
    if (auto e = co_await keep_session_facts(sql)) co_return err(*e);
    // Watched as a console statement is: a change waiting on a lock another
    // session holds is stopped on the server, which answers 57014.
    StatementEnds ends;
    if (cancel.can_fire()) start_cancel_watch(cancel, ends.end);
    auto sent = co_await pq::exec(conn_.get(), sql);
    ends.end.cancel();
    if (!sent.ok()) co_return err(sent.error());
  }
  DdlReport report;
  report.sent = std::move(*statements);
  report.reversible = reversible;
  report.notices = notices_->take();
  co_return report;
}

}  // namespace qv::driver::postgres
