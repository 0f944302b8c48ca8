#include "qv/sqltext/classify.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mini_json.h"
#include "qv/sqltext/names.h"
#include "qv/sqltext/redis_line.h"
#include "qv/sqltext/tokens.h"
#include "reading.h"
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

// Whether an object anywhere in `v` holds a key twice. The driver sends every
// member as written, and which of two the server takes is its own choice:
// the classifier reads the first.
bool has_duplicate_keys(const detail::JValue& v) {
  for (std::size_t i = 0; i < v.members.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k)
      if (v.members[k].first == v.members[i].first) return true;
    if (has_duplicate_keys(v.members[i].second)) return true;
  }
  for (const auto& e : v.items)
    if (has_duplicate_keys(e)) return true;
  return false;
}

}  // namespace

StatementClass query_class(const Query& q) {
  StatementClass own;
  if (!q.locks.empty() || !q.into.empty()) {
    own = StatementClass::Write;
  } else {
    const SetExpr& b = q.body;
    std::vector<const SetExpr*> stack;
    auto body_class = [](const SetExpr& s, auto& self) -> StatementClass {
      switch (s.kind) {
        case SetExpr::Kind::Select: return s.select->into.empty() ? StatementClass::Read : StatementClass::Write;
        case SetExpr::Kind::Query: return query_class(*s.query);
        case SetExpr::Kind::SetOperation: return stronger(self(*s.left, self), self(*s.right, self));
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
    case Statement::Kind::Explain: return s.analyze ? sql_statement_class(*s.explained) : StatementClass::Read;
    case Statement::Kind::Query: return query_class(*s.query);
    case Statement::Kind::Insert:
    case Statement::Kind::Merge: return StatementClass::Write;
    case Statement::Kind::Update:
    case Statement::Kind::Delete: return s.has_where ? StatementClass::Write : StatementClass::UnguardedWrite;
    case Statement::Kind::AlterTable: return s.drops_column ? StatementClass::Destructive : StatementClass::Write;
    case Statement::Kind::Truncate:
    case Statement::Kind::Drop:
    case Statement::Kind::DropRoutine: return StatementClass::Destructive;
    case Statement::Kind::Other: return StatementClass::Unknown;
  }
  return StatementClass::Unknown;
}

StatementClass sql_text_class(Dialect d, std::string_view text) {
  return detail::statements_class(parse_statements(d, text));
}

StatementClass detail::statements_class(const std::optional<std::vector<Statement>>& stmts) {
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
    if (!doc || doc->type != T::Object || has_duplicate_keys(*doc)) return StatementClass::Unknown;
    const detail::JValue* list = doc->find(name == "delete" ? "deletes" : "updates");
    if (!list || list->type != T::Array) return StatementClass::Unknown;
    for (const auto& el : list->items) {
      if (el.type != T::Object) return StatementClass::UnguardedWrite;
      const detail::JValue* q = el.find("q");
      if (!q || (q->type == T::Object && q->members.empty())) return StatementClass::UnguardedWrite;
    }
    return StatementClass::Write;
  }
  if (name == "explain") {
    // The plan of a pipeline is worked out by running it as far as the
    // verbosity asks, and whether a writing stage writes then is the
    // server's to say: the pipeline is judged as if it ran.
    auto doc = detail::parse_json(text);
    if (!doc || doc->type != T::Object || has_duplicate_keys(*doc)) return StatementClass::Unknown;
    const detail::JValue* inner = doc->find("explain");
    if (!inner || inner->type != T::Object || inner->members.empty()) return StatementClass::Unknown;
    if (inner->members[0].first != "aggregate") return *cls;
    const detail::JValue* pipe = inner->find("pipeline");
    if (!pipe || pipe->type != T::Array) return StatementClass::Unknown;
    return pipeline_class(*pipe);
  }
  if (name == "aggregate") {
    auto doc = detail::parse_json(text);
    if (!doc || doc->type != T::Object || has_duplicate_keys(*doc)) return StatementClass::Unknown;
    const detail::JValue* pipe = doc->find("pipeline");
    if (!pipe || pipe->type != T::Array) return StatementClass::Unknown;
    return pipeline_class(*pipe);
  }
  return *cls;
}

std::optional<StatementClass> redis_command_class(std::string_view name) {
  const detail::RedisEntry* b = detail::kRedisCommands;
  const detail::RedisEntry* e = b + detail::kRedisCommandCount;
  auto it = std::lower_bound(b, e, name, [](const detail::RedisEntry& x, std::string_view n) { return x.name < n; });
  if (it == e || it->name != name) return std::nullopt;
  return it->cls;
}

namespace {

// Whether the table lists subcommands of `name` (config|get for config).
bool has_subcommands(std::string_view name) {
  const detail::RedisEntry* b = detail::kRedisCommands;
  const detail::RedisEntry* e = b + detail::kRedisCommandCount;
  const std::string prefix = std::string(name) + "|";
  auto it =
      std::lower_bound(b, e, prefix, [](const detail::RedisEntry& x, const std::string& n) { return x.name < n; });
  return it != e && it->name.starts_with(prefix);
}

}  // namespace

StatementClass redis_line_class(std::string_view text) { return redis_arguments_class(redis_arguments(text)); }

StatementClass redis_arguments_class(const std::optional<std::vector<std::string>>& args) {
  // The words the driver will send, read exactly as it reads them: quotes
  // and escapes cannot make the guard see another command than the server.
  if (!args || args->empty()) return StatementClass::Unknown;
  const std::string name = ascii_lower((*args)[0]);
  // The table's pairs are written with "|"; a name holding one is no
  // command the server runs under that name.
  if (name.find('|') != std::string::npos) return StatementClass::Unknown;
  if (args->size() >= 2) {
    if (auto c = redis_command_class(name + "|" + ascii_lower((*args)[1]))) return *c;
    // A command of subcommands runs the one named: a subcommand the table
    // does not know is not taken for the command's own class.
    if (has_subcommands(name)) return StatementClass::Unknown;
  }
  if (auto c = redis_command_class(name)) return *c;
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

// Functions that act outside the statement's own transaction. A read-only
// session sends only reads, and the server's read-only transaction does not
// stop these: each changes the server, another session, a file or a setting,
// or runs a text of its own that the classifier cannot see into. A query
// that calls one is not a read, whatever its form.
//
// A name is a pattern in which "*" stands for any run of characters; calls
// are matched by name wherever a name is followed by "(", whatever schema
// qualifies it. Unquoted names compare in ASCII lower case; a quoted name
// compares exactly where the grammar keeps its letter case (PostgreSQL),
// and in lower case where it does not.
struct OutsideCall {
  std::string_view name;
  StatementClass cls;
};

constexpr StatementClass kWrites = StatementClass::Write;
constexpr StatementClass kUnknown = StatementClass::Unknown;

constexpr OutsideCall kPostgresOutsideCalls[] = {
    // Large objects: created, changed, exported and removed even inside a
    // read-only transaction.
    {"lo_creat", kWrites},
    {"lo_create", kWrites},
    {"lo_export", kWrites},
    {"lo_from_bytea", kWrites},
    {"lo_import", kWrites},
    {"lo_put", kWrites},
    {"lo_truncate", kWrites},
    {"lo_truncate64", kWrites},
    {"lo_unlink", kWrites},
    {"lowrite", kWrites},
    // dblink opens connections of its own and runs any text there
    // (dblink_exec inserts and deletes, dblink_connect keeps a link open).
    {"dblink*", kUnknown},
    // End or interrupt another client's statement or session.
    {"pg_terminate_backend", kUnknown},
    {"pg_cancel_backend", kUnknown},
    // Replication slots and origins: lasting server state; a slot holds WAL
    // back for as long as it lives, and reading a slot's changes uses them up.
    {"pg_*replication_slot*", kUnknown},
    {"pg_logical_slot_get_*", kUnknown},
    {"pg_replication_origin_*", kUnknown},
    // Writes a message into the WAL for every logical decoder.
    {"pg_logical_emit_message", kUnknown},
    // The server's configuration and log files.
    {"pg_reload_conf", kUnknown},
    {"pg_rotate_logfile*", kUnknown},
    {"pg_logfile_rotate", kUnknown},
    {"pg_log_backend_memory_contexts", kUnknown},
    // WAL, backups and standby control.
    {"pg_switch_wal", kUnknown},
    {"pg_switch_xlog", kUnknown},
    {"pg_create_restore_point", kUnknown},
    {"pg_backup_start", kUnknown},
    {"pg_backup_stop", kUnknown},
    {"pg_start_backup", kUnknown},
    {"pg_stop_backup", kUnknown},
    {"pg_promote", kUnknown},
    {"pg_wal_replay_*", kUnknown},
    {"pg_xlog_replay_*", kUnknown},
    // Statistics every client reads, reset for all of them.
    {"pg_stat_reset*", kUnknown},
    {"pg_stat_statements_reset", kUnknown},
    // Advisory locks live in the server (the session-level ones beyond the
    // transaction) and make other clients wait.
    {"pg_advisory*lock*", kUnknown},
    {"pg_try_advisory*lock*", kUnknown},
    // Delivered to every listening client.
    {"pg_notify", kUnknown},
    // Changes the session's settings, default_transaction_read_only among them.
    {"set_config", kUnknown},
    // pg_trgm's similarity threshold, a setting of the session set as
    // set_config would set it: every later % and similarity search of the
    // session answers by it.
    {"set_limit", kUnknown},
    // pg_prewarm: writes the list of cached blocks into a file of the
    // server's, and starts a worker that keeps writing it until the server
    // stops.
    {"autoprewarm_dump_now", kUnknown},
    {"autoprewarm_start_worker", kUnknown},
    // Adds collations to the catalogue inside a read-only transaction.
    {"pg_import_system_collations", kUnknown},
    // Index and heap maintenance that changes pages inside a read-only transaction.
    {"brin_summarize_*", kUnknown},
    {"brin_desummarize_range", kUnknown},
    {"gin_clean_pending_list", kUnknown},
    {"heap_force_*", kUnknown},
    {"pg_truncate_visibility_map", kUnknown},
    // Give the read-only transaction an id of its own: the server's count of
    // transactions moves on for good, and the transaction's end is written
    // to the WAL.
    {"txid_current", kUnknown},
    {"pg_current_xact_id", kUnknown},
    // Moves the server's object-id counter on.
    {"pg_nextoid", kUnknown},
    // Seeds random() for the rest of the session: every later statement's
    // "random" values follow from it.
    {"setseed", kUnknown},
    // Run the text they are given, which may call any function above.
    {"query_to_xml*", kUnknown},
    // Read every row of the relation, schema or database they name in a
    // string, through its views and the functions those call, which the
    // text does not show.
    {"table_to_xml*", kUnknown},
    {"schema_to_xml*", kUnknown},
    {"database_to_xml*", kUnknown},
    {"ts_stat", kUnknown},
    {"ts_rewrite", kUnknown},
    {"crosstab*", kUnknown},
    {"connectby", kUnknown},
    {"xpath_table", kUnknown},
    // adminpack: writes, renames, syncs and removes server files; lists the log folder.
    {"pg_file_*", kUnknown},
    {"pg_logdir_ls", kUnknown},
};

constexpr OutsideCall kMysqlOutsideCalls[] = {
    // Named locks belong to the session, outlast the transaction and make
    // other clients wait.
    {"get_lock", kUnknown},
    {"release_lock", kUnknown},
    {"release_all_locks", kUnknown},
};

constexpr OutsideCall kDuckdbOutsideCalls[] = {
    // Moves a sequence on, which no rollback undoes. A database opened
    // read-only refuses it itself, but a session marked read-only while open
    // keeps its database opened for writing, and only this stands in the way.
    {"nextval", kWrites},
    // Extensions that reach other servers: run any text there, or attach them.
    {"postgres_execute", kUnknown},
    {"postgres_query", kUnknown},
    {"postgres_attach", kUnknown},
    {"mysql_execute", kUnknown},
    {"mysql_query", kUnknown},
    {"sqlite_attach", kUnknown},
    // Makes a lasting secret from the machine's cloud credentials.
    {"load_aws_credentials", kUnknown},
    // Settings of the whole database, which every session on its file
    // shares, changed by a table function as by SET (logging into a folder
    // the engine may not reach fails every statement after it), and the log
    // they keep.
    {"enable_logging", kUnknown},
    {"disable_logging", kUnknown},
    {"truncate_duckdb_logs", kUnknown},
    {"write_log", kUnknown},
    {"enable_profiling", kUnknown},
    {"disable_profiling", kUnknown},
    {"enable_peg_parser", kUnknown},
    {"disable_peg_parser", kUnknown},
    // Run a text, or a statement serialized into one, that the classifier
    // cannot see into.
    {"query", kUnknown},
    {"json_execute_serialized_sql", kUnknown},
};

constexpr OutsideCall kSqliteOutsideCalls[] = {
    // Loads code into this program (refused by the connection as well), and
    // registers a tokenizer by its address.
    {"load_extension", kUnknown},
    {"fts3_tokenizer", kUnknown},
};

// Through ODBC and Flight SQL the program cannot put the server into a
// read-only mode of its own, as the PostgreSQL and MariaDB drivers do: there
// a query's own calls are all that stands between it and a change. These
// advance or set a sequence, which no rollback undoes.
constexpr OutsideCall kSequenceCalls[] = {
    {"nextval", kWrites},
    {"setval", kWrites},
};

// SQLite's full-text tables of versions 3 and 4 merge their index into one
// segment when optimize() is called on them in a query, writing the file
// (one the SQLite driver opens refuses it; one reached through ODBC may not).
constexpr OutsideCall kSqliteFileWrites[] = {
    {"optimize", kWrites},
};

// Names that write wherever they stand, called or not, for kinds whose
// server is kept in no read-only mode by the program. SQLite's table of the
// optimize pragma runs ANALYZE and writes its figures into the file (a file
// the SQLite driver opens is read-only; one reached through ODBC may not
// be); a sequence's NEXTVAL is a pseudo-column in Oracle and Snowflake.
constexpr std::string_view kReachedWritingNames[] = {"pragma_optimize", "nextval"};
constexpr std::string_view kSequenceColumns[] = {"nextval"};

// Whether `text` names one of `names`, as a word or a quoted name.
template <std::size_t N>
bool names_one_of(std::string_view text, const std::vector<Token>& toks, const std::string_view (&names)[N]) {
  for (const Token& t : toks) {
    if (t.kind != TokenKind::Word && t.kind != TokenKind::QuotedName) continue;
    std::string_view word = text.substr(t.start, t.end - t.start);
    if (t.kind == TokenKind::QuotedName && word.size() >= 2) word = word.substr(1, word.size() - 2);
    const std::string name = ascii_lower(word);
    for (std::string_view n : names)
      if (name == n) return true;
  }
  return false;
}

// Whether `text` names a name that writes for `kind`.
bool names_writing_name(Kind kind, std::string_view text, const std::vector<Token>& toks) {
  switch (kind) {
    case Kind::Odbc:
    case Kind::Flightsql: return names_one_of(text, toks, kReachedWritingNames);
    case Kind::Oracle:
    case Kind::Snowflake: return names_one_of(text, toks, kSequenceColumns);
    default: return false;
  }
}

constexpr OutsideCall kMssqlOutsideCalls[] = {
    // Run a text of their own on a linked or named server.
    {"openquery", kUnknown},
    {"openrowset", kUnknown},
    {"opendatasource", kUnknown},
};

constexpr OutsideCall kTrinoOutsideCalls[] = {
    // A connector's table function that passes a text through to the
    // database behind it, which runs it as it stands.
    {"query", kUnknown},
};

constexpr OutsideCall kSnowflakeOutsideCalls[] = {
    // The account's own functions: they cancel other sessions' queries, end
    // sessions, change parameters and behaviour bundles, run tasks.
    {"system$*", kUnknown},
};

// Whether `name` matches `pattern`, "*" standing for any run of characters.
bool glob_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct CallTable {
  const OutsideCall* begin;
  const OutsideCall* end;
};

template <std::size_t N>
constexpr CallTable table_of(const OutsideCall (&t)[N]) {
  return {t, t + N};
}

// The strongest class among the calls of `text` to a function of `tables`,
// or none when it calls none of them.
std::optional<StatementClass> outside_calls(Dialect d, std::string_view text, const std::vector<Token>& toks,
                                            const std::vector<CallTable>& tables) {
  const bool quoted_exact = d == Dialect::Postgres;
  std::optional<StatementClass> found;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind != TokenKind::Word && t.kind != TokenKind::QuotedName) continue;
    std::string_view word = text.substr(t.start, t.end - t.start);
    // A name written with Unicode escapes (U&"pg\005fnotify", its escape
    // character changeable by a UESCAPE clause after it) is not read here:
    // any function can hide behind one.
    if (t.kind == TokenKind::QuotedName && word.size() >= 2 && (word[0] == 'U' || word[0] == 'u') && word[1] == '&') {
      found = found ? stronger(*found, StatementClass::Unknown) : StatementClass::Unknown;
      continue;
    }
    std::size_t k = i + 1;
    while (k < toks.size() && toks[k].is_trivia()) ++k;
    if (k >= toks.size() || toks[k].kind != TokenKind::LParen) continue;
    std::string name;
    if (t.kind == TokenKind::QuotedName && word.size() >= 2) {
      name = std::string(word.substr(1, word.size() - 2));
      if (!quoted_exact) name = ascii_lower(name);
    } else {
      name = ascii_lower(word);
    }
    for (const CallTable& table : tables)
      for (const OutsideCall* e = table.begin; e != table.end; ++e)
        if (glob_match(e->name, name)) found = found ? stronger(*found, e->cls) : e->cls;
  }
  return found;
}

// The tables of functions acting outside the transaction that apply to a kind.
std::vector<CallTable> outside_tables(Kind kind) {
  switch (kind) {
    case Kind::Postgres: return {table_of(kPostgresOutsideCalls)};
    case Kind::Mysql: return {table_of(kMysqlOutsideCalls)};
    case Kind::Duckdb: return {table_of(kDuckdbOutsideCalls)};
    case Kind::Sqlite: return {table_of(kSqliteOutsideCalls)};
    case Kind::Mssql: return {table_of(kMssqlOutsideCalls)};
    case Kind::Trino: return {table_of(kTrinoOutsideCalls)};
    case Kind::Snowflake: return {table_of(kSnowflakeOutsideCalls)};
    // These reach servers of any make, so every grammar's functions count.
    case Kind::Odbc:
    case Kind::Flightsql:
      return {table_of(kPostgresOutsideCalls), table_of(kMysqlOutsideCalls),    table_of(kDuckdbOutsideCalls),
              table_of(kSqliteOutsideCalls),   table_of(kSqliteFileWrites),     table_of(kSequenceCalls),
              table_of(kMssqlOutsideCalls),    table_of(kSnowflakeOutsideCalls)};
    default: return {};
  }
}

}  // namespace

StatementClass statement_kind(Kind kind, std::string_view text) {
  if (kind == Kind::Redis) return redis_line_class(text);
  if (kind == Kind::Mongo) return mongo_command_class(text);
  const Dialect d = dialect_for(kind).value_or(Dialect::Generic);
  // One tokenizing serves the parse and the look at the calls.
  std::vector<Token> toks;
  if (tokenize(d, text, toks)) return StatementClass::Unknown;
  const StatementClass parsed = detail::statements_class(detail::parse_token_range(d, text, toks, 0, text.size()));
  return detail::guarded_sql_class(kind, d, text, toks, parsed);
}

namespace {

// The class of one reading of a text: its parse, and the calls it makes.
StatementClass reading_class(Kind kind, Dialect d, std::string_view text, const std::vector<Token>& toks,
                             StatementClass parsed) {
  if (parsed != StatementClass::Read) return parsed;
  if (names_writing_name(kind, text, toks)) return StatementClass::Write;
  const auto tables = outside_tables(kind);
  if (tables.empty()) return parsed;
  return outside_calls(d, text, toks, tables).value_or(parsed);
}

// The most executable comments a MySQL text may hold that some server
// skips: each doubles the readings the text is judged in.
constexpr int kMostOptionalComments = 6;

// A MySQL text is a read only when it reads as one whichever of its
// versioned and MariaDB-only executable comments the server skips: a
// skipped comment ends at its first "*/", quotes inside it included, so
// what the one reading takes for a quoted text the other may run. Every
// choice of skipped comments is tried, in the order each reading meets
// them (a comment one reading holds in a quoted text another meets), and
// the text's class is the strongest of its readings'; one that cannot be
// read at all is no read.
StatementClass mysql_readings_class(Kind kind, std::string_view text, const std::vector<Token>& toks) {
  int met = 0;
  for (const Token& t : toks)
    if (t.kind == TokenKind::Other && mysql_optional_mark(text.substr(t.start, t.end - t.start))) ++met;
  StatementClass c = StatementClass::Read;
  // Each entry: the comments read as plain ones, and how many that reading meets.
  std::vector<std::pair<std::uint64_t, int>> pending{{0, met}};
  while (!pending.empty()) {
    const auto [mask, seen] = pending.back();
    pending.pop_back();
    if (seen > kMostOptionalComments) return StatementClass::Unknown;
    // Skip one more, after the last one this mask skips, so that every
    // choice is tried once.
    int from = 0;
    for (int k = 0; k < 64; ++k)
      if ((mask >> k) & 1) from = k + 1;
    for (int k = from; k < seen; ++k) {
      const std::uint64_t next = mask | (std::uint64_t{1} << k);
      std::vector<Token> other;
      int other_met = 0;
      if (tokenize_mysql_skipping(text, next, other, other_met)) {
        c = stronger(c, StatementClass::Unknown);
        continue;
      }
      const StatementClass parsed =
          detail::statements_class(detail::parse_token_range(Dialect::Mysql, text, other, 0, text.size()));
      c = stronger(c, reading_class(kind, Dialect::Mysql, text, other, parsed));
      pending.emplace_back(next, other_met);
    }
  }
  return c;
}

// Whether a byte is inside a quote or a comment of `toks`.
std::vector<bool> quoted_or_commented(std::size_t size, const std::vector<Token>& toks) {
  std::vector<bool> in(size, false);
  for (const Token& t : toks) {
    if (t.kind != TokenKind::String && t.kind != TokenKind::QuotedName && t.kind != TokenKind::LineComment &&
        t.kind != TokenKind::BlockComment)
      continue;
    for (std::uint32_t b = t.start; b < t.end && b < size; ++b) in[b] = true;
  }
  return in;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether the reading `theirs` runs as code something other than blanks that
// the reading `ours` holds in a quote or a comment: a comment of ours it does
// not take for one, or a quote or comment it opens with ours and closes
// before ours ends. A quote it never opens (a name in backticks, a string's
// prefix letter) is text its server refuses to read, not text it runs.
bool runs_what_is_hidden(std::string_view text, const std::vector<Token>& ours, const std::vector<Token>& theirs) {
  const auto kept = quoted_or_commented(text.size(), theirs);
  for (const Token& t : ours) {
    const bool comment = t.kind == TokenKind::LineComment || t.kind == TokenKind::BlockComment;
    if (!comment && t.kind != TokenKind::String && t.kind != TokenKind::QuotedName) continue;
    bool opened = comment;
    for (std::uint32_t b = t.start; b < t.end && b < text.size(); ++b) {
      if (kept[b]) opened = true;
      else if (opened && !blank(text[b])) return true;
    }
  }
  return false;
}

// ODBC and Flight SQL reach servers of any make, and each ends quotes and
// comments by its own rules: PostgreSQL ends a line comment at a carriage
// return, MySQL and MariaDB read a backslash in a quoted text as an escape
// and take "--" for a comment only before a blank. Where one of them runs
// as code what the generic grammar took for a quote or a comment, the text
// is judged in that reading as well; one it cannot read is no read.
StatementClass other_servers_class(Kind kind, std::string_view text, const std::vector<Token>& toks) {
  StatementClass c = StatementClass::Read;
  for (Dialect other : {Dialect::Postgres, Dialect::Mysql}) {
    std::vector<Token> theirs;
    const bool unreadable = tokenize(other, text, theirs).has_value();
    if (!runs_what_is_hidden(text, toks, theirs)) continue;
    if (unreadable) return StatementClass::Unknown;
    const StatementClass parsed =
        detail::statements_class(detail::parse_token_range(other, text, theirs, 0, text.size()));
    c = stronger(c, reading_class(kind, other, text, theirs, parsed));
  }
  return c;
}

}  // namespace

StatementClass detail::skipped_comments_class(Kind kind, Dialect d, std::string_view text,
                                              const std::vector<Token>& toks) {
  if (d == Dialect::Mysql) return mysql_readings_class(kind, text, toks);
  // Cassandra's CQL is read with PostgreSQL's grammar, whose block comments
  // nest; CQL ends one at its first "*/", so what follows an inner "/*" in
  // a comment is text the server runs and this reading skips.
  if (kind == Kind::Cassandra) {
    for (const Token& t : toks)
      if (t.kind == TokenKind::BlockComment && t.end - t.start > 2 &&
          text.substr(t.start + 2, t.end - t.start - 2).find("/*") != std::string_view::npos)
        return StatementClass::Unknown;
  }
  // A connection that reaches servers of any make may reach a MySQL one,
  // which runs what the generic grammar takes for a comment: a text that
  // holds an executable comment's mark is judged in MySQL's readings too.
  if (kind != Kind::Odbc && kind != Kind::Flightsql) return StatementClass::Read;
  const StatementClass others = other_servers_class(kind, text, toks);
  if (text.find("/*!") != std::string_view::npos || text.find("/*M!") != std::string_view::npos) {
    std::vector<Token> mysql;
    if (tokenize(Dialect::Mysql, text, mysql)) return StatementClass::Unknown;
    const StatementClass parsed =
        detail::statements_class(detail::parse_token_range(Dialect::Mysql, text, mysql, 0, text.size()));
    return stronger(others, stronger(reading_class(kind, Dialect::Mysql, text, mysql, parsed),
                                     mysql_readings_class(kind, text, mysql)));
  }
  return others;
}

StatementClass detail::guarded_sql_class(Kind kind, Dialect d, std::string_view text, const std::vector<Token>& toks,
                                         StatementClass parsed, StatementClass skipped) {
  return stronger(reading_class(kind, d, text, toks, parsed), skipped);
}

StatementClass detail::guarded_sql_class(Kind kind, Dialect d, std::string_view text, const std::vector<Token>& toks,
                                         StatementClass parsed) {
  return guarded_sql_class(kind, d, text, toks, parsed, skipped_comments_class(kind, d, text, toks));
}

bool acts_outside_transaction(Kind kind, std::string_view name) {
  for (const CallTable& table : outside_tables(kind))
    for (const OutsideCall* e = table.begin; e != table.end; ++e)
      if (glob_match(e->name, name)) return true;
  return false;
}

}  // namespace qv::sqltext
