// The SQL tokenizer: one pass over UTF-8 text, tokens with byte spans, the
// quoting and comment rules of each grammar. A text it cannot read to the end
// (an unterminated quote, quoted name, comment or dollar-quoted body) leaves
// the tokens read before the failure in the caller's list and reports where
// the unreadable token begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/ascii_case.h"
#include "qv/sqltext/kinds.h"

namespace qv::sqltext {

enum class TokenKind : std::uint8_t {
  Word,        // unquoted name or keyword (also @var, #temp where the grammar has them)
  QuotedName,  // "x", `x`, [x]
  String,      // '...', E'...', N'...', $tag$...$tag$, q'[...]'
  Number,
  Placeholder,  // $1, ?, :name
  Semicolon,
  Comma,
  Period,
  LParen,
  RParen,
  Slash,        // the division sign "/" on its own
  Operator,     // any other operator, one or several characters
  LineComment,  // runs to the end of its line, the "\n" excluded
  BlockComment,
  Whitespace,     // spaces, tabs, line breaks
  Other,          // any other single character; also MySQL's executable comment marks
                  // ("/*!40101", "/*M!100100" and their closing "*/"), which the
                  // server reads as code and so are significant
  CopyData,       // PostgreSQL: the lines after COPY ... FROM STDIN, through the
                  // line holding only "\." (or to the end); never tokenised
  ClientCommand,  // a line the server's own client takes for itself and never
                  // sends, and that owns no piece: MySQL's DELIMITER; psql's
                  // \restrict and \unrestrict, which open and close a dump
                  // (psql's commands run to the end of their line, or to the
                  // "\\" after which the line is SQL again, or to the
                  // backslash of the next command on it)
  PsqlCommand,    // PostgreSQL: any other of psql's backslash commands at the
                  // start of a line (or after another), which this console
                  // does not carry out: a piece of its own, never part of a
                  // statement, never sent
};

struct Token {
  TokenKind kind = TokenKind::Other;
  std::uint32_t start = 0;  // byte offsets, end exclusive
  std::uint32_t end = 0;
  bool keyword = false;  // an unquoted word the keyword list holds
  // A ";" that does not end a statement: inside parentheses or a BEGIN ...
  // END body of CREATE FUNCTION / PROCEDURE (PostgreSQL), before the data of
  // COPY ... FROM STDIN, or while a DELIMITER other than ";" is in force
  // (MySQL). Under such a DELIMITER its text ends a statement and is read as
  // a ";" token.
  bool inner = false;

  bool is_trivia() const {
    return kind == TokenKind::Whitespace || kind == TokenKind::LineComment || kind == TokenKind::BlockComment;
  }
};

struct TokenizeFailure {
  std::uint64_t offset = 0;  // byte offset where the unreadable token begins
  std::uint64_t line = 1;    // 1-based line, lines separated by "\n"
  std::uint64_t column = 1;  // 1-based, in Unicode scalar values
  std::string reason;        // e.g. "unterminated string literal"
};

// Statement ends follow what each server's own client does: psql for the
// PostgreSQL grammar (parentheses, BEGIN ... END bodies of routines, COPY
// data, backslash command lines), the mariadb client for the MySQL grammar (DELIMITER lines; the
// executable comments are code). Every other grammar ends a statement at
// each ";" outside quotes and comments.
//
// Tokenizes `text` into `out` (appended). Answers the failure, if any; tokens
// read before it stay in `out`.
std::optional<TokenizeFailure> tokenize(Dialect dialect, std::string_view text, std::vector<Token>& out);

// Watches the significant tokens of one PostgreSQL statement, in order, for
// COPY ... FROM STDIN: the first is the word COPY and, outside parentheses,
// the word FROM is followed by the word STDIN or STDOUT (letter case
// ignored; the server reads both as the client's stream, and psql feeds both).
// `paren` is the depth of parentheses before the token. Answers whether the
// statement is one so far.
struct CopyWatch {
  int seen = 0;
  bool copy = false;
  bool after_from = false;
  bool from_stdin = false;
  bool see(const Token& t, std::string_view text, int paren);
};

// The words of one of psql's command lines: the command's name with its
// backslash ("\connect"; the characters up to a blank or the next
// backslash) and its first argument (unquoted when written in single
// quotes; empty when none). Both empty when the line holds no command.
struct PsqlWords {
  std::string name;
  std::string argument;
};
PsqlWords psql_words(std::string_view line);

// Whether MySQL reads `text` into the same tokens with backslash escapes in
// quoted texts (the default) and without them (NO_BACKSLASH_ESCAPES in the
// session's sql_mode): false when a backslash before a quote ends a quoted
// text in one reading and not in the other.
bool mysql_reads_alike_without_backslash_escapes(std::string_view text);

// MySQL's executable comments that some server reads as plain comments:
// one with a version (skipped by a server older than it, and by MariaDB for
// MySQL's versions from 5.7 on) and MariaDB's own "/*M!", a plain comment to
// MySQL. Tokenizes `text` in the MySQL grammar with those whose bit is set in
// `skipped` read as plain comments (bit k for the k-th this reading meets);
// `met` answers how many it met. `tokenize` runs them all.
std::optional<TokenizeFailure> tokenize_mysql_skipping(std::string_view text, std::uint64_t skipped,
                                                       std::vector<Token>& out, int& met);
// Whether a token of the MySQL grammar is the mark that opens such a comment.
bool mysql_optional_mark(std::string_view token);

// Whether an unquoted word is in the keyword list (ASCII case ignored). The
// list is the same for every grammar and holds many everyday names (ID, NAME,
// TYPE, VALUE, ...).
bool is_keyword(std::string_view word);

// ASCII letters alone change case (core's, named here for the SQL tools).
using qv::text::ascii_lower;
using qv::text::ascii_upper;
bool iequals(std::string_view a, std::string_view b);
// Lower case of a name: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals by their Unicode simple lower-case mapping
// (qv::text::name_lower_scalar: İ becomes i); other characters, and bytes
// that are not UTF-8, as they stand.
std::string name_lower(std::string_view s);

// Line index: line starts and whether each line is plain ASCII.
struct LineIndex {
  struct Line {
    std::uint64_t start = 0;
    bool ascii = true;
  };
  std::string_view text;
  std::vector<Line> lines;
};
LineIndex index_lines(std::string_view text);
// A 1-based line and column (in characters; column 0 read as 1) to a byte
// offset, clamped to the end of the line (its "\n" included); none for a line
// out of range or a line not on character boundaries.
std::optional<std::uint64_t> offset_at_line_column(const LineIndex& index, std::uint64_t line, std::uint64_t column);

// Unicode White_Space property of a scalar value.
bool is_white_space(char32_t c);
// Decodes one UTF-8 scalar at `pos`; answers the value and advances `pos`.
// An invalid byte reads as itself (one byte) so that no walk gets stuck.
char32_t decode_utf8(std::string_view s, std::size_t& pos);

}  // namespace qv::sqltext
