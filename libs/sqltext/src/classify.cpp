#include "qv/sqltext/classify.h"

#include <algorithm>
#include <vector>

#include "mini_json.h"
#include "qv/sqltext/tokens.h"
#include "redis_table.h"

namespace qv::sqltext {

namespace {

struct MongoEntry {
  std::string_view name;
  StatementClass cls;
};
// Sorted by the bytes of the name; names compare exactly.
constexpr MongoEntry kMongoCommands[] = {
    {"aggregate", StatementClass::Read},
    {"buildInfo", StatementClass::Read},
    {"bulkWrite", StatementClass::Write},
    {"collMod", StatementClass::Write},
    {"collStats", StatementClass::Read},
    {"compact", StatementClass::Destructive},
    {"connectionStatus", StatementClass::Read},
    {"convertToCapped", StatementClass::Destructive},
    {"count", StatementClass::Read},
    {"create", StatementClass::Write},
    {"createIndexes", StatementClass::Write},
    {"createRole", StatementClass::Write},
    {"createUser", StatementClass::Write},
    {"dbStats", StatementClass::Read},
    {"delete", StatementClass::Write},
    {"distinct", StatementClass::Read},
    {"drop", StatementClass::Destructive},
    {"dropAllRolesFromDatabase", StatementClass::Destructive},
    {"dropAllUsersFromDatabase", StatementClass::Destructive},
    {"dropDatabase", StatementClass::Destructive},
    {"dropIndexes", StatementClass::Destructive},
    {"dropRole", StatementClass::Destructive},
    {"dropUser", StatementClass::Destructive},
    {"explain", StatementClass::Read},
    {"find", StatementClass::Read},
    {"findAndModify", StatementClass::Write},
    {"getMore", StatementClass::Read},
    {"getParameter", StatementClass::Read},
    {"grantRolesToUser", StatementClass::Write},
    {"hello", StatementClass::Read},
    {"hostInfo", StatementClass::Read},
    {"insert", StatementClass::Write},
    {"listCollections", StatementClass::Read},
    {"listCommands", StatementClass::Read},
    {"listDatabases", StatementClass::Read},
    {"listIndexes", StatementClass::Read},
    {"ping", StatementClass::Read},
    {"renameCollection", StatementClass::Destructive},
    {"revokeRolesFromUser", StatementClass::Write},
    {"serverStatus", StatementClass::Read},
    {"setParameter", StatementClass::Destructive},
    {"shutdown", StatementClass::Destructive},
    {"update", StatementClass::Write},
    {"updateRole", StatementClass::Write},
    {"updateUser", StatementClass::Write},
    {"whatsmyuri", StatementClass::Read},
};

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (p < s.size()) {
    while (p < s.size() && ws(s[p])) ++p;
    std::size_t a = p;
    while (p < s.size() && !ws(s[p])) ++p;
    if (p > a) out.push_back(s.substr(a, p - a));
  }
  return out;
}

StatementClass pipeline_class(const detail::JValue& v) {
  using T = detail::JValue::Type;
  StatementClass c = StatementClass::Read;
  if (v.type == T::Object) {
    // Members in key order, as a map would present them.
    std::vector<const detail::JMember*> ms;
    for (const auto& m : v.members) ms.push_back(&m);
    std::stable_sort(ms.begin(), ms.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (auto* m : ms) {
      StatementClass k = m->first == "$merge" ? StatementClass::Write
                         : m->first == "$out" ? StatementClass::Destructive
                                              : pipeline_class(m->second);
      c = stronger(c, k);
    }
  } else if (v.type == T::Array) {
    for (const auto& e : v.items) c = stronger(c, pipeline_class(e));
  }
  return c;
}

}  // namespace

StatementClass query_class(const Query& q) {
  StatementClass own;
  if (!q.locks.empty()) {
    own = StatementClass::Write;
  } else {
    const SetExpr& b = q.body;
    std::vector<const SetExpr*> stack;
    auto body_class = [](const SetExpr& s, auto& self) -> StatementClass {
      switch (s.kind) {
        case SetExpr::Kind::Select:
          return s.select->into.empty() ? StatementClass::Read : StatementClass::Write;
        case SetExpr::Kind::Query: return query_class(*s.query);
        case SetExpr::Kind::SetOperation:
          return stronger(self(*s.left, self), self(*s.right, self));
        case SetExpr::Kind::Values:
        case SetExpr::Kind::Table: return StatementClass::Read;
        case SetExpr::Kind::Statement: return sql_statement_class(*s.statement);
      }
      return StatementClass::Unknown;
    };
    own = body_class(b, body_class);
  }
  StatementClass c = own;
  for (const Cte& cte : q.ctes) c = stronger(c, sql_statement_class(*cte.body));
  return c;
}

StatementClass sql_statement_class(const Statement& s) {
  switch (s.kind) {
    case Statement::Kind::Explain:
      return s.analyze ? sql_statement_class(*s.explained) : StatementClass::Read;
    case Statement::Kind::Query: return query_class(*s.query);
    case Statement::Kind::Insert:
    case Statement::Kind::Merge: return StatementClass::Write;
    case Statement::Kind::Update:
    case Statement::Kind::Delete:
      return s.has_where ? StatementClass::Write : StatementClass::UnguardedWrite;
    case Statement::Kind::AlterTable:
      return s.drops_column ? StatementClass::Destructive : StatementClass::Write;
    case Statement::Kind::Truncate:
    case Statement::Kind::Drop:
    case Statement::Kind::DropRoutine: return StatementClass::Destructive;
    case Statement::Kind::Other: return StatementClass::Unknown;
  }
  return StatementClass::Unknown;
}

StatementClass sql_text_class(Dialect d, std::string_view text) {
  auto stmts = parse_statements(d, text);
  if (!stmts || stmts->empty()) return StatementClass::Unknown;
  StatementClass c = sql_statement_class((*stmts)[0]);
  for (std::size_t k = 1; k < stmts->size(); ++k) c = stronger(c, sql_statement_class((*stmts)[k]));
  return c;
}

std::optional<StatementClass> mongo_table_class(std::string_view name) {
  auto it = std::lower_bound(std::begin(kMongoCommands), std::end(kMongoCommands), name,
                             [](const MongoEntry& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kMongoCommands) || it->name != name) return std::nullopt;
  return it->cls;
}

StatementClass mongo_command_class(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t p = 0;
  while (p < text.size() && ws(text[p])) ++p;
  if (p >= text.size() || text[p] != '{') return StatementClass::Unknown;
  ++p;
  while (p < text.size() && ws(text[p])) ++p;
  if (p >= text.size() || text[p] != '"') return StatementClass::Unknown;
  ++p;
  std::size_t a = p;
  while (p < text.size() && text[p] != '"') {
    if (text[p] == '\\') return StatementClass::Unknown;
    ++p;
  }
  if (p >= text.size()) return StatementClass::Unknown;
  std::string_view name = text.substr(a, p - a);
  auto cls = mongo_table_class(name);
  if (!cls) return StatementClass::Unknown;
  using T = detail::JValue::Type;
  if (name == "delete" || name == "update") {
    auto doc = detail::parse_json(text);
    if (!doc || doc->type != T::Object) return StatementClass::Unknown;
    const detail::JValue* list = doc->find(name == "delete" ? "deletes" : "updates");
    if (!list || list->type != T::Array) return StatementClass::Unknown;
    for (const auto& el : list->items) {
      if (el.type != T::Object) return StatementClass::UnguardedWrite;
      const detail::JValue* q = el.find("q");
      if (!q || (q->type == T::Object && q->members.empty())) return StatementClass::UnguardedWrite;
    }
    return StatementClass::Write;
  }
  if (name == "aggregate") {
    auto doc = detail::parse_json(text);
    if (!doc || doc->type != T::Object) return StatementClass::Unknown;
    const detail::JValue* pipe = doc->find("pipeline");
    if (!pipe || pipe->type != T::Array) return StatementClass::Unknown;
    return pipeline_class(*pipe);
  }
  return *cls;
}

std::optional<StatementClass> redis_command_class(std::string_view name) {
  const detail::RedisEntry* b = detail::kRedisCommands;
  const detail::RedisEntry* e = b + detail::kRedisCommandCount;
  auto it = std::lower_bound(b, e, name,
                             [](const detail::RedisEntry& x, std::string_view n) { return x.name < n; });
  if (it == e || it->name != name) return std::nullopt;
  return it->cls;
}

StatementClass redis_line_class(std::string_view text) {
  auto w = words(text);
  if (w.empty()) return StatementClass::Unknown;
  if (w.size() >= 2) {
    std::string pair = ascii_lower(w[0]) + "|" + ascii_lower(w[1]);
    if (auto c = redis_command_class(pair)) return *c;
  }
  if (auto c = redis_command_class(ascii_lower(w[0]))) return *c;
  return StatementClass::Unknown;
}

StatementClass broker_command_class(std::string_view line) {
  auto w = words(line);
  if (w.empty()) return StatementClass::Unknown;
  if (w[0] == "tail") return StatementClass::Read;
  if (w[0] == "get") {
    for (std::size_t k = 1; k < w.size(); ++k)
      if (w[k] == "--peek") return StatementClass::Read;
    return StatementClass::Destructive;
  }
  return StatementClass::Unknown;
}

namespace {

// PostgreSQL's large-object functions create, change and remove stored data
// even inside a read-only transaction (the server does not stop them), so a
// query that calls one is a write whatever its form.
constexpr std::string_view kPgLargeObjectWriters[] = {
    "lo_creat", "lo_create", "lo_export", "lo_from_bytea", "lo_import",
    "lo_put",   "lo_truncate", "lo_truncate64", "lo_unlink", "lowrite",
};

bool calls_large_object_writer(std::string_view text) {
  std::vector<Token> toks;
  (void)tokenize(Dialect::Postgres, text, toks);
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind != TokenKind::Word && t.kind != TokenKind::QuotedName) continue;
    std::string_view word = text.substr(t.start, t.end - t.start);
    std::string name = t.kind == TokenKind::QuotedName && word.size() >= 2 ? std::string(word.substr(1, word.size() - 2))
                                                                           : ascii_lower(word);
    if (std::find(std::begin(kPgLargeObjectWriters), std::end(kPgLargeObjectWriters), name) ==
        std::end(kPgLargeObjectWriters))
      continue;
    std::size_t k = i + 1;
    while (k < toks.size() && toks[k].is_trivia()) ++k;
    if (k < toks.size() && toks[k].kind == TokenKind::LParen) return true;
  }
  return false;
}

}  // namespace

StatementClass statement_kind(Kind kind, std::string_view text) {
  if (kind == Kind::Redis) return redis_line_class(text);
  if (kind == Kind::Mongo) return mongo_command_class(text);
  StatementClass c = sql_text_class(dialect_for(kind).value_or(Dialect::Generic), text);
  if (kind == Kind::Postgres && c == StatementClass::Read && calls_large_object_writer(text)) return StatementClass::Write;
  return c;
}

}  // namespace qv::sqltext
