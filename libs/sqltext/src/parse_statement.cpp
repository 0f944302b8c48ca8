// Statements: a query is parsed whole; every other statement is recognised by
// its leading words and kept as its tokens, with the few facts the text tools
// ask of it (whether it drops a column, what EXPLAIN explains).
#include <string>

#include "parser.h"

namespace qv::sqltext::detail {

Statement Parser::parse_statement() {
  Guard g(*this);
  Statement s;
  if (starts_query() || is(TokenKind::LParen) || (kw("TABLE") && at_ident_at(1))) {
    s.kind = Statement::Kind::Query;
    s.query = parse_query();
    return s;
  }
  std::string up = upper_word();
  if (up.empty()) fail();
  if (up == "INSERT" || up == "UPDATE" || up == "DELETE" || up == "MERGE" || up == "UPSERT" ||
      (up == "REPLACE" && (d == Dialect::Mysql || d == Dialect::Sqlite) && kw("INTO", 1)))
    return parse_dml();
  if (up == "EXPLAIN") return parse_explain();
  if (up == "ALTER" && kw("TABLE", 1)) return parse_alter_table();
  if (up == "TRUNCATE") {
    s.kind = Statement::Kind::Truncate;
    collect_rest(s.tokens);
    if (s.tokens.size() < 2) fail();
    return s;
  }
  if (up == "DROP") {
    std::string w = upper_word(1);
    if (w == "TEMPORARY" || w == "EXTERNAL") w = upper_word(2);
    if (in_list(w, {"TABLE", "VIEW", "MATERIALIZED", "INDEX", "SCHEMA", "DATABASE", "SEQUENCE", "ROLE", "USER", "TYPE",
                    "STAGE", "STREAM", "DICTIONARY"}))
      s.kind = Statement::Kind::Drop;
    else if (in_list(w, {"FUNCTION", "DOMAIN", "PROCEDURE"})) s.kind = Statement::Kind::DropRoutine;
    else s.kind = Statement::Kind::Other;
    collect_rest(s.tokens);
    if (s.tokens.size() < 3) fail();
    return s;
  }
  static constexpr std::string_view kOther[] = {
      "ABORT",    "ALTER",    "ANALYZE",   "ANALYSE", "ATTACH",  "BEGIN",      "CALL",      "CHECKPOINT", "CLOSE",
      "CLUSTER",  "COMMENT",  "COMMIT",    "COPY",    "CREATE",  "DEALLOCATE", "DECLARE",   "DENY",       "DESC",
      "DESCRIBE", "DETACH",   "DISCARD",   "DO",      "END",     "EXEC",       "EXECUTE",   "EXPORT",     "FETCH",
      "FLUSH",    "GRANT",    "IMPORT",    "INSTALL", "KILL",    "LISTEN",     "LOAD",      "LOCK",       "MOVE",
      "NOTIFY",   "OPTIMIZE", "PRAGMA",    "PREPARE", "REFRESH", "REINDEX",    "RELEASE",   "RENAME",     "RESET",
      "REVOKE",   "ROLLBACK", "SAVEPOINT", "SET",     "SHOW",    "START",      "SUMMARIZE", "SYSTEM",     "UNLISTEN",
      "UNLOCK",   "USE",      "VACUUM",    "PRINT",   "WAITFOR", "DBCC",       "PURGE",     "FLASHBACK",  "CHECK",
      "REPAIR",   "UNDROP",   "PUT",       "GET",     "LIST",    "REMOVE",     "WATCH",     "EXCHANGE",   "DROP"};
  for (auto w : kOther) {
    if (w == up) {
      s.kind = Statement::Kind::Other;
      collect_rest(s.tokens);
      return s;
    }
  }
  fail();
}

Statement Parser::parse_explain() {
  Statement s;
  s.kind = Statement::Kind::Explain;
  std::size_t start = i;
  ++i;
  if (is(TokenKind::LParen) && !starts_query(1) && !is(TokenKind::LParen, 1)) {
    // Option names are the first word of each comma-separated entry.
    i = start + 2;
    bool first_word = true;
    int level = 0;
    while (!at_end()) {
      const Token& t = toks[i];
      if (t.kind == TokenKind::LParen) ++level;
      if (t.kind == TokenKind::RParen) {
        if (level == 0) break;
        --level;
      }
      if (t.kind == TokenKind::Semicolon) fail();
      if (level == 0 && t.kind == TokenKind::Comma) {
        first_word = true;
      } else if (first_word) {
        if (t.kind != TokenKind::Word) fail();
        s.explain_options.push_back(ascii_upper(text(t)));
        first_word = false;
      }
      ++i;
    }
    expect(TokenKind::RParen);
    for (auto& o : s.explain_options)
      if (o == "ANALYZE" || o == "ANALYSE") s.analyze = true;
  } else {
    while (true) {
      std::string w = upper_word();
      if (w == "ANALYZE" || w == "ANALYSE") {
        s.analyze = true;
        ++i;
      } else if (in_list(w, {"VERBOSE", "EXTENDED", "PARTITIONS", "AST", "SYNTAX", "PIPELINE", "ESTIMATE"})) {
        ++i;
      } else if (w == "QUERY" && kw("PLAN", 1)) {
        i += 2;
      } else if (w == "PLAN") {
        ++i;
        if (accept_kw("FOR")) break;
      } else if (w == "FORMAT") {
        ++i;
        if (is_op("=")) ++i;
        if (!is(TokenKind::Word)) fail();
        ++i;
      } else {
        break;
      }
    }
  }
  std::string up = upper_word();
  bool statement_follows = starts_query() || is(TokenKind::LParen) ||
                           in_list(up, {"INSERT", "UPDATE", "DELETE", "MERGE", "EXPLAIN", "CREATE", "ALTER", "DROP",
                                        "TRUNCATE", "REPLACE", "UPSERT", "EXECUTE", "DECLARE"});
  if (!statement_follows) {
    s = Statement{};
    s.kind = Statement::Kind::Other;
    i = start;
    collect_rest(s.tokens);
    return s;
  }
  s.explained = parse_statement();
  return s;
}

Statement Parser::parse_alter_table() {
  Statement s;
  s.kind = Statement::Kind::AlterTable;
  std::size_t start = i;
  i += 2;
  if (kw("IF") && kw("EXISTS", 1)) i += 2;
  accept_kw("ONLY");
  object_name();
  if (is_op("*")) ++i;
  bool op_start = true;
  int level = 0;
  while (!at_end() && !is(TokenKind::Semicolon)) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::LParen) ++level;
    if (t.kind == TokenKind::RParen) {
      if (level == 0) break;
      --level;
    }
    if (level == 0 && t.kind == TokenKind::Comma) {
      op_start = true;
      ++i;
      continue;
    }
    if (op_start && t.kind == TokenKind::Word && iequals(text(t), "DROP")) {
      const Token* n = peek(1);
      if (n && n->kind == TokenKind::QuotedName) s.drops_column = true;
      if (n && n->kind == TokenKind::Word) {
        std::string w = ascii_upper(text(*n));
        if (w == "COLUMN") s.drops_column = true;
        else if (!in_list(w, {"CONSTRAINT", "INDEX",       "KEY",        "PRIMARY",    "FOREIGN",      "PARTITION",
                              "CHECK",      "UNIQUE",      "PROJECTION", "STATISTICS", "SUBPARTITION", "PERIOD",
                              "SYSTEM",     "CONSTRAINTS", "TTL",        "DEFAULT",    "FULLTEXT",     "SPATIAL",
                              "IF",         "ROW",         "EXPRESSION", "IDENTITY",   "NOT"}))
          s.drops_column = true;
      }
    }
    op_start = false;
    ++i;
  }
  std::size_t end = i;
  i = start;
  collect_rest(s.tokens);
  if (i != end) fail();
  return s;
}

std::vector<Statement> Parser::parse_all() {
  std::vector<Statement> out;
  while (true) {
    while (is(TokenKind::Semicolon)) ++i;
    if (at_end()) break;
    out.push_back(parse_statement());
    if (!stmt_end()) fail();
  }
  return out;
}

}  // namespace qv::sqltext::detail
