#include <algorithm>
#include <array>
#include <cstring>

#include "qv/core/ascii_case.h"
#include "qv/core/text_util.h"
#include "qv/core/unicode_case.h"
#include "qv/sqltext/tokens.h"
#include "messages.h"

namespace qv::sqltext {

namespace {

// Sorted, upper case. Shared by every grammar.
constexpr std::string_view kKeywords[] = {
    // clang-format off
    "ABORT", "ABS", "ACTION", "ADD", "AFTER", "AGGREGATE", "ALL", "ALTER", "ALWAYS", "ANALYSE",
    "ANALYZE", "AND", "ANTI", "ANY", "APPLY", "ARRAY", "AS", "ASC", "ASOF", "ATTACH",
    "AUTHORIZATION", "AUTO_INCREMENT", "AVG", "BEFORE", "BEGIN", "BETWEEN", "BIGINT", "BINARY",
    "BLOB", "BOOLEAN", "BOTH", "BY", "CACHE", "CALL", "CASCADE", "CASE", "CAST", "CHAR",
    "CHARACTER", "CHECK", "CLOSE", "CLUSTER", "COLLATE", "COLUMN", "COLUMNS", "COMMENT", "COMMIT",
    "CONCURRENTLY", "CONFLICT", "CONNECT", "CONSTRAINT", "CONTINUE", "COPY", "COUNT", "CREATE",
    "CROSS", "CUBE", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
    "CURSOR", "DATA", "DATABASE", "DATE", "DAY", "DEALLOCATE", "DECIMAL", "DECLARE", "DEFAULT",
    "DEFERRABLE", "DELETE", "DESC", "DESCRIBE", "DETACH", "DISTINCT", "DISTRIBUTE", "DO", "DOMAIN",
    "DOUBLE", "DROP", "EACH", "ELSE", "ELSIF", "ENABLE", "END", "ENUM", "ESCAPE", "EXCEPT",
    "EXCLUDE", "EXECUTE", "EXISTS", "EXPLAIN", "EXTENSION", "EXTRACT", "FALSE", "FETCH", "FILTER",
    "FINAL", "FIRST", "FLOAT", "FOLLOWING", "FOR", "FOREIGN", "FORMAT", "FROM", "FULL", "FUNCTION",
    "GENERATED", "GLOBAL", "GRANT", "GROUP", "GROUPING", "HAVING", "HOUR", "ID", "IDENTITY", "IF",
    "ILIKE", "IMMEDIATE", "IN", "INCLUDE", "INDEX", "INHERIT", "INNER", "INOUT", "INSERT",
    "INSTEAD", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISNULL", "JOIN", "JSON",
    "KEY", "LANGUAGE", "LAST", "LATERAL", "LEADING", "LEFT", "LEVEL", "LIKE", "LIMIT", "LISTEN",
    "LOAD", "LOCAL", "LOCK", "LOOP", "MATCH", "MATERIALIZED", "MAX", "MERGE", "MIN", "MINUS",
    "MINUTE", "MODE", "MONTH", "NAME", "NAMES", "NATURAL", "NEXT", "NO", "NONE", "NOT", "NOTHING",
    "NOTIFY", "NOTNULL", "NOWAIT", "NULL", "NULLS", "NUMERIC", "OF", "OFFSET", "ON", "ONLY",
    "OPTION", "OPTIONS", "OR", "ORDER", "OUT", "OUTER", "OVER", "OVERWRITE", "OWNER", "PARTITION",
    "PASSWORD", "PERCENT", "PIVOT", "PLACING", "PLAN", "POLICY", "PRAGMA", "PRECEDING", "PRECISION",
    "PREPARE", "PREWHERE", "PRIMARY", "PRIVILEGES", "PROCEDURE", "PUBLIC", "QUALIFY", "QUERY",
    "RAISE", "RANGE", "REAL", "RECURSIVE", "REFERENCES", "REFRESH", "REGEXP", "RELEASE", "RENAME",
    "REPLACE", "RESET", "RESTRICT", "RETURN", "RETURNING", "RETURNS", "REVOKE", "RIGHT", "RLIKE",
    "ROLE", "ROLLBACK", "ROLLUP", "ROW", "ROWID", "ROWS", "SAMPLE", "SAVEPOINT", "SCHEMA", "SECOND",
    "SELECT", "SEMI", "SEQUENCE", "SESSION", "SESSION_USER", "SET", "SETS", "SETTINGS", "SHARE",
    "SHOW", "SIMILAR", "SKIP", "SMALLINT", "SOME", "START", "STATUS", "STORED", "STRAIGHT_JOIN",
    "SUM", "SYSTEM", "TABLE", "TABLES", "TABLESAMPLE", "TEMP", "TEMPORARY", "TEXT", "THEN", "TIES",
    "TIME", "TIMESTAMP", "TO", "TOP", "TRAILING", "TRANSACTION", "TRIGGER", "TRIM", "TRUE",
    "TRUNCATE", "TRY_CAST", "TYPE", "UNBOUNDED", "UNION", "UNIQUE", "UNKNOWN", "UNLOGGED",
    "UNNEST", "UNPIVOT", "UNTIL", "UPDATE", "UPSERT", "USE", "USER", "USING", "UUID", "VACUUM",
    "VALUE", "VALUES", "VARCHAR", "VARIADIC", "VARYING", "VERBOSE", "VIEW", "VIRTUAL", "WAIT",
    "WHEN", "WHERE", "WHILE", "WINDOW", "WITH", "WITHIN", "WITHOUT", "WORK", "WRITE", "XML",
    "YEAR", "ZONE",
    // clang-format on
};

bool is_ident_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Multi-character operators, longest first.
constexpr std::string_view kOperators[] = {
    "!~~*", "||/", "->>", "#>>", "<=>", "!~*", "!~~", "::", "<=", ">=", "<>", "!=", "||", "->", "#>",
    ":=",   "=>",  "<<",  ">>",  "**",  "@>",  "<@",  "&&", "!~", "~*", "~~", "==", "|/", "^@", "@@",
};

constexpr std::size_t npos = std::string_view::npos;

// psql's commands whose argument is the whole rest of their line, so that a
// backslash there ends nothing: a shell command, \copy's, a routine's or a
// view's name, a help topic, and the history's file.
bool whole_line_command(std::string_view name) {
  for (std::string_view w : {"\\!", "\\copy", "\\ef", "\\ev", "\\sf", "\\sf+", "\\sv", "\\sv+", "\\h", "\\help", "\\s"})
    if (name == w) return true;
  return false;
}

}  // namespace

PsqlWords psql_words(std::string_view line) {
  PsqlWords w;
  std::size_t p = line.find_first_not_of(" \t");
  if (p == std::string_view::npos || line[p] != '\\') return w;
  std::size_t e = p + 1;
  while (e < line.size() && !is_space(static_cast<unsigned char>(line[e])) && line[e] != '\\') ++e;
  w.name = std::string(line.substr(p, e - p));
  p = e;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  if (p < line.size() && line[p] == '\'') {
    // psql's quoting of an argument: '' stands for one quote.
    for (++p; p < line.size(); ++p) {
      if (line[p] != '\'') {
        w.argument += line[p];
      } else if (p + 1 < line.size() && line[p + 1] == '\'') {
        w.argument += '\'';
        ++p;
      } else {
        break;
      }
    }
  } else {
    e = p;
    while (e < line.size() && !is_space(static_cast<unsigned char>(line[e])) && line[e] != '\\') ++e;
    w.argument = std::string(line.substr(p, e - p));
  }
  return w;
}

bool CopyWatch::see(const Token& t, std::string_view text, int paren) {
  const bool word = t.kind == TokenKind::Word;
  if (seen++ == 0) {
    copy = word && iequals(text, "copy");
    return from_stdin;
  }
  if (!copy || from_stdin) return from_stdin;
  if (after_from && paren == 0 && word && (iequals(text, "stdin") || iequals(text, "stdout"))) from_stdin = true;
  after_from = paren == 0 && word && iequals(text, "from");
  return from_stdin;
}

namespace {

struct Lexer {
  Dialect d;
  std::string_view s;
  std::vector<Token>& out;
  std::size_t pos = 0;
  // MySQL under NO_BACKSLASH_ESCAPES: a backslash in a quoted text is a
  // plain character.
  bool plain_backslashes = false;

  // What the server's own client keeps about the statement being read, so
  // that it ends where that client ends it.
  bool pending = false;  // a significant token since the last end of a statement
  // PostgreSQL (psql): open parentheses; the first letters of the first four
  // words when they are CREATE, OR, REPLACE, FUNCTION or PROCEDURE; the depth
  // of BEGIN (and, inside one, CASE) against END in such a routine.
  int paren = 0;
  int words = 0;
  char lead[4] = {0, 0, 0, 0};
  int begin_depth = 0;
  CopyWatch copy;
  std::size_t data_at = npos;  // where the COPY data begins, once its ";" is read
  // MySQL (the mariadb client): the delimiter in force, and whether an
  // executable comment is open.
  std::string delimiter = ";";
  bool conditional = false;
  // The executable comments a server may skip: those met so far, and the
  // bits (in the order they are met) of those read as plain comments.
  int optional_met = 0;
  std::uint64_t skipped = 0;
  // PostgreSQL (psql): the key of the \restrict in force, empty when none;
  // where a command of psql's begins after another on the same line.
  std::string restrict_key;
  std::size_t psql_next = npos;

  bool at(std::size_t p, char c) const { return p < s.size() && s[p] == c; }
  unsigned char ch(std::size_t p) const { return p < s.size() ? static_cast<unsigned char>(s[p]) : 0; }

  void push(TokenKind k, std::size_t start, std::size_t end, bool inner = false) {
    Token t;
    t.kind = k;
    t.start = static_cast<std::uint32_t>(start);
    t.end = static_cast<std::uint32_t>(end);
    t.inner = inner;
    if (k == TokenKind::Word) t.keyword = is_keyword(s.substr(start, end - start));
    out.push_back(t);
    if (!t.is_trivia()) observe(t);
  }

  void end_statement() {
    pending = false;
    paren = 0;
    words = 0;
    begin_depth = 0;
    copy = CopyWatch{};
  }

  // psql's test: the statement begins CREATE [OR REPLACE] FUNCTION|PROCEDURE.
  bool routine() const {
    return lead[0] == 'c' && (lead[1] == 'f' || lead[1] == 'p' ||
                              (lead[1] == 'o' && lead[2] == 'r' && (lead[3] == 'f' || lead[3] == 'p')));
  }

  void observe(const Token& t) {
    if ((t.kind == TokenKind::Semicolon && !t.inner) || t.kind == TokenKind::CopyData) {
      end_statement();
      return;
    }
    if (t.kind == TokenKind::ClientCommand || t.kind == TokenKind::PsqlCommand) {
      // A client's own line is never part of a statement: one written
      // while a statement is pending ends it there.
      end_statement();
      return;
    }
    pending = true;
    if (d != Dialect::Postgres) return;
    std::string_view text = s.substr(t.start, t.end - t.start);
    copy.see(t, text, paren);
    if (t.kind == TokenKind::LParen) {
      ++paren;
    } else if (t.kind == TokenKind::RParen) {
      if (paren > 0) --paren;
    } else if (t.kind == TokenKind::Word) {
      if (words < 4) {
        char c = 0;
        for (std::string_view w : {"create", "function", "procedure", "or", "replace"})
          if (iequals(text, w)) c = w[0];
        lead[words] = c;
      }
      ++words;
      if (routine() && paren == 0) {
        if (iequals(text, "begin")) ++begin_depth;
        else if (iequals(text, "case") && begin_depth >= 1) ++begin_depth;
        else if (iequals(text, "end") && begin_depth > 0) --begin_depth;
      }
    }
  }

  // A custom MySQL delimiter begins at p.
  bool delimiter_at(std::size_t p) const {
    return d == Dialect::Mysql && delimiter != ";" && s.compare(p, delimiter.size(), delimiter) == 0;
  }

  // Only blanks between the start of the line and p.
  bool line_start(std::size_t p) const {
    while (p > 0 && (s[p - 1] == ' ' || s[p - 1] == '\t')) --p;
    return p == 0 || s[p - 1] == '\n';
  }

  // The mariadb client's DELIMITER command at the start of a statement's
  // first line: the whole line is the client's, and its first argument (or
  // the text between its quotes) becomes the delimiter.
  bool client_delimiter() {
    if (d != Dialect::Mysql || pending || !line_start(pos)) return false;
    constexpr std::string_view word = "delimiter";
    if (pos + word.size() > s.size() || !iequals(s.substr(pos, word.size()), word)) return false;
    std::size_t p = pos + word.size();
    if (p < s.size() && !(s[p] == ' ' || s[p] == '\t' || s[p] == '\r' || s[p] == '\n')) return false;
    std::size_t eol = s.find('\n', p);
    if (eol == npos) eol = s.size();
    while (p < eol && (s[p] == ' ' || s[p] == '\t')) ++p;
    std::string arg;
    if (p < eol && (s[p] == '\'' || s[p] == '"' || s[p] == '`')) {
      std::size_t close = s.find(s[p], p + 1);
      if (close == npos || close > eol) close = eol;
      arg = std::string(s.substr(p + 1, close - p - 1));
    } else {
      std::size_t e = p;
      while (e < eol && !is_space(ch(e))) ++e;
      arg = std::string(s.substr(p, e - p));
    }
    // The client refuses an empty delimiter and one holding a backslash,
    // and keeps the one it had.
    if (!arg.empty() && arg.find('\\') == npos) delimiter = arg;
    std::size_t start = pos;
    pos = eol;
    push(TokenKind::ClientCommand, start, pos);
    return true;
  }

  // psql's own commands: a line whose first character after blanks is a
  // backslash (outside quoted text, comments and COPY data) is psql's. One
  // command runs, as psql reads it, to the end of its line or to the first
  // backslash outside its arguments' quotes: a doubled one ("\\") ends the
  // command and the rest of the line is SQL again; a single one begins the
  // next command. A few of psql's commands take the whole rest of the line as
  // their argument, backslashes and all. \restrict KEY, the first line of a
  // dump pg_dump writes, and \unrestrict KEY, its last, are honoured as psql
  // honours them: the first when no \restrict is in force and it names a
  // key, the second when it names the key in force. Any other such command
  // (psql would refuse those two otherwise) is a piece of its own.
  bool psql_line() {
    if (d != Dialect::Postgres || ch(pos) != '\\') return false;
    if (pos != psql_next && !line_start(pos)) return false;
    const std::size_t start = pos;
    std::size_t eol = s.find('\n', pos);
    if (eol == npos) eol = s.size();
    std::size_t end = eol;
    std::size_t resume = npos;  // where the next command begins on this line
    std::size_t name_end = start + 1;
    while (name_end < eol && !is_space(ch(name_end)) && s[name_end] != '\\') ++name_end;
    if (!whole_line_command(s.substr(start, name_end - start))) {
      for (std::size_t p = name_end; p < eol;) {
        const char c = s[p];
        if (c == '\\') {
          if (at(p + 1, '\\')) {
            end = p + 2;
          } else {
            end = p;
            resume = p;
          }
          break;
        }
        if (c == '\'' || c == '"' || c == '`') {
          // psql reads a backslash inside single quotes as an escape.
          std::size_t q = p + 1;
          while (q < eol && s[q] != c) q += (c == '\'' && s[q] == '\\') ? 2 : 1;
          p = q < eol ? q + 1 : eol;
          continue;
        }
        ++p;
      }
    }
    while (end > start && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r')) --end;
    const PsqlWords w = psql_words(s.substr(start, end - start));
    bool honoured = false;
    if (w.name == "\\restrict" && restrict_key.empty() && !w.argument.empty()) {
      restrict_key = w.argument;
      honoured = true;
    } else if (w.name == "\\unrestrict" && !restrict_key.empty() && w.argument == restrict_key) {
      restrict_key.clear();
      honoured = true;
    }
    pos = end;
    psql_next = resume;
    push(honoured ? TokenKind::ClientCommand : TokenKind::PsqlCommand, start, end);
    return true;
  }

  // After the ";" of COPY ... FROM STDIN: when only blanks or a line comment
  // follow on its line and another line follows, that line is where the
  // data begins.
  std::size_t copy_data_start(std::size_t p) const {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r')) ++p;
    if (p + 1 < s.size() && s[p] == '-' && s[p + 1] == '-') p = s.find('\n', p);
    if (p == npos || p >= s.size() || s[p] != '\n' || p + 1 >= s.size()) return npos;
    return p + 1;
  }

  // The data lines, as psql reads them: up to a line holding only "\."
  // (a carriage return before its line feed allowed), that line included,
  // or to the end of the text.
  void copy_data() {
    std::size_t start = data_at, p = data_at, end = s.size();
    data_at = npos;
    while (p < s.size()) {
      std::size_t nl = s.find('\n', p);
      std::string_view line = s.substr(p, (nl == npos ? s.size() : nl) - p);
      if (line == "\\." || line == "\\.\r") {
        end = p + line.size();
        break;
      }
      if (nl == npos) break;
      p = nl + 1;
    }
    pos = end;
    push(TokenKind::CopyData, start, end);
  }

  void semicolon(std::size_t start) {
    pos = start + 1;
    bool ends = true;
    if (d == Dialect::Postgres && (paren > 0 || begin_depth > 0)) ends = false;
    if (d == Dialect::Mysql && delimiter != ";") ends = false;
    if (ends && d == Dialect::Postgres && copy.from_stdin) {
      data_at = copy_data_start(pos);
      if (data_at != npos) ends = false;
    }
    push(TokenKind::Semicolon, start, pos, !ends);
  }

  bool backslash_strings() const { return (d == Dialect::Mysql && !plain_backslashes) || d == Dialect::Clickhouse; }
  bool nested_comments() const { return d == Dialect::Postgres || d == Dialect::Duckdb || d == Dialect::Mssql; }

  // Reads a quoted run from `p` (at the opening quote); doubling the quote
  // escapes it; `backslash` makes a backslash escape the next byte. Answers
  // the end offset or npos when unterminated.
  std::size_t quoted(std::size_t p, char close, bool backslash, bool doubling = true) const {
    std::size_t i = p + 1;
    while (i < s.size()) {
      char c = s[i];
      if (backslash && c == '\\') {
        i += 2;
        continue;
      }
      if (c == close) {
        if (doubling && at(i + 1, close)) {
          i += 2;
          continue;
        }
        return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }

  std::optional<TokenizeFailure> fail(std::size_t start, const char* reason) const {
    TokenizeFailure f;
    f.offset = start;
    f.reason = reason;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < start && i < s.size(); ++i) {
      if (s[i] == '\n') {
        ++f.line;
        line_start = i + 1;
      }
    }
    std::size_t p = line_start;
    while (p < start && p < s.size()) {
      decode_utf8(s, p);
      ++f.column;
    }
    return f;
  }

  // Dollar-quote opening tag at p ("$$" or "$tag$"): answers the tag length
  // (including both dollars) or 0.
  std::size_t dollar_tag(std::size_t p) const {
    std::size_t i = p + 1;
    if (at(i, '$')) return 2;
    if (!(is_ident_start(ch(i)) && ch(i) < 0x80)) return 0;
    while (i < s.size() && (is_ident_char(ch(i)) && ch(i) != '$' && ch(i) < 0x80)) ++i;
    if (at(i, '$')) return i - p + 1;
    return 0;
  }

  std::optional<TokenizeFailure> run() {
    while (pos < s.size()) {
      std::size_t start = pos;
      if (data_at != npos && pos >= data_at) {
        copy_data();
        continue;
      }
      if (delimiter_at(pos)) {
        pos += delimiter.size();
        push(TokenKind::Semicolon, start, pos);
        continue;
      }
      if (client_delimiter() || psql_line()) continue;
      unsigned char c = ch(pos);
      if (is_space(c)) {
        while (pos < s.size() && is_space(ch(pos)) && pos != data_at) ++pos;
        push(TokenKind::Whitespace, start, pos);
        continue;
      }
      // Line comments. MySQL's "--" needs a blank after it, except that the
      // mariadb client drops a whole line beginning with "--" between
      // statements.
      if (c == '-' && at(pos + 1, '-') &&
          (d != Dialect::Mysql || pos + 2 >= s.size() || is_space(ch(pos + 2)) || (!pending && line_start(pos)))) {
        // PostgreSQL's scanner, and DuckDB's after it, ends the comment at a
        // carriage return as well: what follows one is a statement there.
        const bool cr_ends = d == Dialect::Postgres || d == Dialect::Duckdb;
        while (pos < s.size() && s[pos] != '\n' && !(cr_ends && s[pos] == '\r')) ++pos;
        push(TokenKind::LineComment, start, pos);
        continue;
      }
      if (c == '#' && d == Dialect::Mysql) {
        while (pos < s.size() && s[pos] != '\n') ++pos;
        push(TokenKind::LineComment, start, pos);
        continue;
      }
      // MySQL's executable comments: the server runs what they hold, so
      // their marks are significant and what they hold is read as code.
      // Its version is five digits, or six where a sixth follows, as the
      // server reads it; fewer digits are code. One a server may skip (see
      // tokenize_mysql_skipping) is read as a plain comment when asked.
      if (d == Dialect::Mysql && c == '/' && at(pos + 1, '*') &&
          (at(pos + 2, '!') || (at(pos + 2, 'M') && at(pos + 3, '!')))) {
        const bool mariadb_only = !at(pos + 2, '!');
        std::size_t mark = pos + (mariadb_only ? 4 : 3);
        std::size_t digits = 0;
        while (digits < 6 && is_digit(ch(mark + digits))) ++digits;
        if (digits < 5) digits = 0;
        bool skip = false;
        if (digits > 0 || mariadb_only) {
          skip = optional_met < 64 && ((skipped >> optional_met) & 1) != 0;
          ++optional_met;
        }
        if (!skip) {
          pos = mark + digits;
          conditional = true;
          push(TokenKind::Other, start, pos);
          continue;
        }
      }
      if (conditional && c == '*' && at(pos + 1, '/')) {
        pos += 2;
        conditional = false;
        push(TokenKind::Other, start, pos);
        continue;
      }
      // Block comments.
      if (c == '/' && at(pos + 1, '*')) {
        std::size_t i = pos + 2;
        int depth = 1;
        while (i < s.size() && depth > 0) {
          if (s[i] == '*' && at(i + 1, '/')) {
            --depth;
            i += 2;
          } else if (nested_comments() && s[i] == '/' && at(i + 1, '*')) {
            ++depth;
            i += 2;
          } else {
            ++i;
          }
        }
        if (depth > 0) return fail(start, msg::kUnterminatedBlockComment);
        pos = i;
        push(TokenKind::BlockComment, start, pos);
        continue;
      }
      // Prefixed strings: E'..' (backslash escapes), N'..', B'..', X'..', U&'..'.
      if ((c == 'E' || c == 'e') && at(pos + 1, '\'') &&
          (d == Dialect::Postgres || d == Dialect::Duckdb || d == Dialect::Generic)) {
        std::size_t e = quoted(pos + 1, '\'', true);
        if (e == std::string_view::npos) return fail(start, msg::kUnterminatedStringLiteral);
        pos = e;
        push(TokenKind::String, start, pos);
        continue;
      }
      if ((c == 'N' || c == 'n' || c == 'B' || c == 'b' || c == 'X' || c == 'x') && at(pos + 1, '\'')) {
        std::size_t e = quoted(pos + 1, '\'', backslash_strings());
        if (e == std::string_view::npos) return fail(start, msg::kUnterminatedStringLiteral);
        pos = e;
        push(TokenKind::String, start, pos);
        continue;
      }
      if ((c == 'U' || c == 'u') && at(pos + 1, '&') && (at(pos + 2, '\'') || at(pos + 2, '"')) &&
          (d == Dialect::Postgres || d == Dialect::Duckdb)) {
        char q = s[pos + 2];
        std::size_t e = quoted(pos + 2, q, false);
        if (e == std::string_view::npos)
          return fail(start, q == '\'' ? msg::kUnterminatedStringLiteral : msg::kUnterminatedQuotedName);
        pos = e;
        push(q == '\'' ? TokenKind::String : TokenKind::QuotedName, start, pos);
        continue;
      }
      // Oracle alternative quoting: q'X...X' and nq'X...X'.
      if (d == Dialect::Oracle) {
        std::size_t q = pos;
        if ((c == 'N' || c == 'n') && (ch(pos + 1) == 'q' || ch(pos + 1) == 'Q')) q = pos + 1;
        if ((ch(q) == 'q' || ch(q) == 'Q') && at(q + 1, '\'') && q + 2 < s.size()) {
          char open = s[q + 2];
          char close = open == '[' ? ']' : open == '{' ? '}' : open == '(' ? ')' : open == '<' ? '>' : open;
          std::size_t i = q + 3;
          bool done = false;
          while (i + 1 < s.size()) {
            if (s[i] == close && s[i + 1] == '\'') {
              done = true;
              break;
            }
            ++i;
          }
          if (!done || is_space(static_cast<unsigned char>(open))) return fail(start, msg::kUnterminatedStringLiteral);
          pos = i + 2;
          push(TokenKind::String, start, pos);
          continue;
        }
      }
      if (c == '\'') {
        std::size_t e = quoted(pos, '\'', backslash_strings());
        if (e == std::string_view::npos) return fail(start, msg::kUnterminatedStringLiteral);
        pos = e;
        push(TokenKind::String, start, pos);
        continue;
      }
      if (c == '"') {
        bool str = d == Dialect::Mysql;
        std::size_t e = quoted(pos, '"', backslash_strings());
        if (e == std::string_view::npos)
          return fail(start, str ? msg::kUnterminatedStringLiteral : msg::kUnterminatedQuotedName);
        pos = e;
        push(str ? TokenKind::String : TokenKind::QuotedName, start, pos);
        continue;
      }
      if (c == '`' &&
          (d == Dialect::Mysql || d == Dialect::Sqlite || d == Dialect::Clickhouse || d == Dialect::Generic)) {
        std::size_t e = quoted(pos, '`', d == Dialect::Clickhouse);
        if (e == std::string_view::npos) return fail(start, msg::kUnterminatedQuotedName);
        pos = e;
        push(TokenKind::QuotedName, start, pos);
        continue;
      }
      if (c == '[' && (d == Dialect::Mssql || d == Dialect::Sqlite)) {
        std::size_t e = quoted(pos, ']', false, d == Dialect::Mssql);
        if (e == std::string_view::npos) return fail(start, msg::kUnterminatedQuotedName);
        pos = e;
        push(TokenKind::QuotedName, start, pos);
        continue;
      }
      if (c == '$') {
        if (d == Dialect::Postgres || d == Dialect::Duckdb) {
          std::size_t tag = dollar_tag(pos);
          if (tag > 0) {
            std::string_view t = s.substr(pos, tag);
            std::size_t e = s.find(t, pos + tag);
            if (e == std::string_view::npos) return fail(start, msg::kUnterminatedDollarQuotedString);
            pos = e + tag;
            push(TokenKind::String, start, pos);
            continue;
          }
        }
        if (is_digit(ch(pos + 1))) {
          ++pos;
          while (is_digit(ch(pos))) ++pos;
          push(TokenKind::Placeholder, start, pos);
          continue;
        }
      }
      if (c == '?' && !(d == Dialect::Postgres && (at(pos + 1, '|') || at(pos + 1, '&')))) {
        ++pos;
        while (is_digit(ch(pos))) ++pos;
        push(TokenKind::Placeholder, start, pos);
        continue;
      }
      if (c == ':' && is_ident_start(ch(pos + 1)) && !at(pos + 1, ':') &&
          (d == Dialect::Oracle || d == Dialect::Sqlite || d == Dialect::Generic)) {
        ++pos;
        while (is_ident_char(ch(pos))) ++pos;
        push(TokenKind::Placeholder, start, pos);
        continue;
      }
      if (c == '@' && (is_ident_start(ch(pos + 1)) || at(pos + 1, '@')) &&
          (d == Dialect::Mssql || d == Dialect::Mysql || d == Dialect::Sqlite)) {
        ++pos;
        if (at(pos, '@')) ++pos;
        while (is_ident_char(ch(pos)) && !delimiter_at(pos)) ++pos;
        push(TokenKind::Word, start, pos);
        continue;
      }
      if (c == '#' && d == Dialect::Mssql && (is_ident_start(ch(pos + 1)) || at(pos + 1, '#'))) {
        ++pos;
        if (at(pos, '#')) ++pos;
        while (is_ident_char(ch(pos))) ++pos;
        push(TokenKind::Word, start, pos);
        continue;
      }
      if (is_digit(c) || (c == '.' && is_digit(ch(pos + 1)))) {
        if (c == '0' && (ch(pos + 1) == 'x' || ch(pos + 1) == 'X')) {
          pos += 2;
          while (std::isxdigit(ch(pos))) ++pos;
        } else {
          while (is_digit(ch(pos))) ++pos;
          if (at(pos, '.')) {
            ++pos;
            while (is_digit(ch(pos))) ++pos;
          }
          if ((ch(pos) == 'e' || ch(pos) == 'E') &&
              (is_digit(ch(pos + 1)) || ((ch(pos + 1) == '+' || ch(pos + 1) == '-') && is_digit(ch(pos + 2))))) {
            pos += 2;
            while (is_digit(ch(pos))) ++pos;
          }
        }
        push(TokenKind::Number, start, pos);
        continue;
      }
      if (is_ident_start(c)) {
        while (pos < s.size() && is_ident_char(ch(pos)) && !delimiter_at(pos)) ++pos;
        push(TokenKind::Word, start, pos);
        continue;
      }
      switch (c) {
        case ';': semicolon(start); continue;
        case ',':
          ++pos;
          push(TokenKind::Comma, start, pos);
          continue;
        case '.':
          ++pos;
          push(TokenKind::Period, start, pos);
          continue;
        case '(':
          ++pos;
          push(TokenKind::LParen, start, pos);
          continue;
        case ')':
          ++pos;
          push(TokenKind::RParen, start, pos);
          continue;
        default: break;
      }
      for (std::string_view op : kOperators) {
        if (s.substr(pos, op.size()) == op) {
          pos += op.size();
          push(TokenKind::Operator, start, pos);
          goto next;
        }
      }
      if (c == '/') {
        ++pos;
        push(TokenKind::Slash, start, pos);
        continue;
      }
      if (std::strchr("+-*%=<>!~^&|:@#?[]{}", c) != nullptr && c != 0) {
        ++pos;
        push(TokenKind::Operator, start, pos);
        continue;
      }
      decode_utf8(s, pos);
      push(TokenKind::Other, start, pos);
    next:;
    }
    return std::nullopt;
  }
};

}  // namespace

bool is_keyword(std::string_view word) {
  if (word.empty() || word.size() > 32) return false;
  std::string up = ascii_upper(word);
  return std::binary_search(std::begin(kKeywords), std::end(kKeywords), std::string_view(up));
}

bool iequals(std::string_view a, std::string_view b) { return qv::text::ascii_iequals(a, b); }

std::string name_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t p = 0;
  while (p < s.size()) {
    std::size_t a = p;
    auto c = qv::text::next_valid_scalar(s, p);
    char32_t l = c ? qv::text::name_lower_scalar(*c) : 0;
    if (!c || l == *c) out.append(s.substr(a, p - a));
    else qv::text::append_utf8(out, l);
  }
  return out;
}

std::optional<TokenizeFailure> tokenize(Dialect dialect, std::string_view text, std::vector<Token>& out) {
  Lexer lx{dialect, text, out};
  return lx.run();
}

bool mysql_reads_alike_without_backslash_escapes(std::string_view text) {
  std::vector<Token> escaped, plain;
  auto a = tokenize(Dialect::Mysql, text, escaped);
  Lexer lx{Dialect::Mysql, text, plain};
  lx.plain_backslashes = true;
  auto b = lx.run();
  if (a.has_value() != b.has_value() || escaped.size() != plain.size()) return false;
  if (a && a->offset != b->offset) return false;
  for (std::size_t i = 0; i < escaped.size(); ++i)
    if (escaped[i].kind != plain[i].kind || escaped[i].start != plain[i].start || escaped[i].end != plain[i].end)
      return false;
  return true;
}

std::optional<TokenizeFailure> tokenize_mysql_skipping(std::string_view text, std::uint64_t skipped,
                                                       std::vector<Token>& out, int& met) {
  Lexer lx{Dialect::Mysql, text, out};
  lx.skipped = skipped;
  auto failed = lx.run();
  met = lx.optional_met;
  return failed;
}

bool mysql_optional_mark(std::string_view token) {
  // "/*!" alone runs everywhere; a version follows it, or it is "/*M!".
  return token.size() > 3 && token.starts_with("/*");
}

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  auto cont = [&](std::size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int n = 0;
  char32_t v = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 1;
    v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2;
    v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3;
    v = c & 0x07;
  } else {
    ++pos;
    return c;
  }
  for (int k = 1; k <= n; ++k) {
    if (!cont(pos + k)) {
      ++pos;
      return c;
    }
    v = (v << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  }
  pos += n + 1;
  return v;
}

bool is_white_space(char32_t c) { return qv::text::is_white_space(c); }

LineIndex index_lines(std::string_view text) {
  LineIndex idx;
  idx.text = text;
  idx.lines.push_back({0, true});
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      idx.lines.push_back({i + 1, true});
    } else if (c >= 0x80) {
      idx.lines.back().ascii = false;
    }
  }
  return idx;
}

namespace {
bool on_boundary(std::string_view s, std::uint64_t off) {
  if (off >= s.size()) return off == s.size();
  return (static_cast<unsigned char>(s[off]) & 0xC0) != 0x80;
}
}  // namespace

std::optional<std::uint64_t> offset_at_line_column(const LineIndex& index, std::uint64_t line, std::uint64_t column) {
  if (line == 0 || line > index.lines.size()) return std::nullopt;
  const auto& l = index.lines[line - 1];
  std::uint64_t start = l.start;
  std::uint64_t end = line < index.lines.size() ? index.lines[line].start : index.text.size();
  if (!on_boundary(index.text, start) || !on_boundary(index.text, end)) return std::nullopt;
  if (column == 0) column = 1;
  if (l.ascii) return std::min(start + (column - 1), end);
  std::size_t p = start;
  for (std::uint64_t k = 1; k < column && p < end; ++k) decode_utf8(index.text, p);
  return std::min<std::uint64_t>(p, end);
}

}  // namespace qv::sqltext
