#include "qv/sqltext/split.h"

#include <algorithm>

#include "qv/sqltext/classify.h"
#include "qv/sqltext/tokens.h"
#include "reading.h"

namespace qv::sqltext {

namespace {

std::string_view slice(std::string_view s, std::uint64_t a, std::uint64_t b) { return s.substr(a, b - a); }

// Trims Unicode White_Space from both ends of [a, b); answers the new range.
std::pair<std::uint64_t, std::uint64_t> trim_range(std::string_view s, std::uint64_t a, std::uint64_t b) {
  // Leading.
  while (a < b) {
    std::size_t p = a;
    char32_t c = decode_utf8(s, p);
    if (!is_white_space(c) || p > b) break;
    a = p;
  }
  // Trailing: step back to the start of the last character.
  while (b > a) {
    std::uint64_t q = b - 1;
    while (q > a && (static_cast<unsigned char>(s[q]) & 0xC0) == 0x80) --q;
    std::size_t p = q;
    char32_t c = decode_utf8(s, p);
    if (!is_white_space(c) || p != b) break;
    b = q;
  }
  return {a, b};
}

bool is_word(const Token& t) { return t.kind == TokenKind::Word; }

// The PL/SQL block test at the first significant token of a statement.
bool oracle_block_starts(std::string_view text, const std::vector<Token>& toks, std::size_t i, std::size_t end) {
  std::vector<std::string> words;
  for (std::size_t k = i; k < end && words.size() < 6; ++k) {
    if (toks[k].is_trivia()) continue;
    if (!is_word(toks[k])) break;
    words.push_back(ascii_upper(slice(text, toks[k].start, toks[k].end)));
  }
  if (words.empty()) return false;
  if (words[0] == "BEGIN" || words[0] == "DECLARE") return true;
  if (words[0] != "CREATE" || words.size() < 2) return false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w == "OR" || w == "REPLACE" || w == "EDITIONABLE" || w == "NONEDITIONABLE") continue;
    return w == "PROCEDURE" || w == "FUNCTION" || w == "PACKAGE" || w == "TRIGGER" || w == "TYPE";
  }
  return false;
}

// Whether the "/" token stands alone on its line: only White_Space between
// it and the line's ends. Walks outwards from the token and stops at the
// first other character, so a long line of divisions costs linear time.
bool slash_alone_on_line(std::string_view text, const Token& t) {
  std::size_t p = t.start;
  while (p > 0) {
    std::size_t q = p - 1;
    while (q > 0 && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80) --q;
    std::size_t r = q;
    char32_t c = decode_utf8(text, r);
    if (c == '\n') break;
    if (!is_white_space(c)) return false;
    p = q;
  }
  p = t.end;
  while (p < text.size()) {
    char32_t c = decode_utf8(text, p);
    if (c == '\n') break;
    if (!is_white_space(c)) return false;
  }
  return true;
}

// A token after which no statement is pending: a ";" that ends one, the
// data of COPY ... FROM STDIN (which ends its COPY), a client's own line.
bool ends_statement(const Token& t) {
  return (t.kind == TokenKind::Semicolon && !t.inner) || t.kind == TokenKind::CopyData ||
         t.kind == TokenKind::ClientCommand || t.kind == TokenKind::PsqlCommand;
}

}  // namespace

ScriptSplit split_sql(Dialect dialect, std::string_view text) {
  std::vector<Token> toks;
  auto failure = tokenize(dialect, text, toks);
  return detail::split_tokens(dialect, text, toks, failure);
}

ScriptSplit detail::split_tokens(Dialect dialect, std::string_view text, const std::vector<Token>& toks,
                                 const std::optional<TokenizeFailure>& failure) {
  ScriptSplit out;
  // After a failure only the tokens through the last statement's end count.
  std::size_t count = toks.size();
  if (failure) {
    std::size_t keep = 0;
    for (std::size_t k = toks.size(); k > 0; --k) {
      if (ends_statement(toks[k - 1])) {
        keep = k;
        break;
      }
    }
    count = keep;
  }
  const bool oracle = dialect == Dialect::Oracle;
  std::uint64_t chunk_start = 0;
  bool pending = false;
  bool in_block = false;
  std::uint64_t st = 0, en = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Token& t = toks[i];
    if (t.start > t.end || t.end > text.size()) continue;
    if (t.kind == TokenKind::PsqlCommand) {
      // A line of psql's own: the statement before it ends where it
      // begins, and the line is a piece of its own.
      in_block = false;
      if (pending) {
        out.pieces.push_back({chunk_start, t.start, st, en});
        pending = false;
        chunk_start = t.start;
      }
      out.pieces.push_back({chunk_start, t.end, t.start, t.end});
      chunk_start = t.end;
      continue;
    }
    bool terminator = false;
    if (oracle && t.kind == TokenKind::Slash && slash_alone_on_line(text, t)) {
      terminator = true;
    } else if (t.kind == TokenKind::Semicolon && !t.inner && !in_block) {
      terminator = true;
    } else if (t.kind == TokenKind::ClientCommand) {
      // The client's own line comes only between statements; it is sent
      // by nobody and owns no piece.
      terminator = true;
    } else if (t.is_trivia()) {
      continue;
    } else {
      if (oracle && !pending) in_block = oracle_block_starts(text, toks, i, count);
      if (!pending) {
        st = t.start;
        pending = true;
      }
      en = t.end;
      // COPY data is the last part of its COPY and ends it.
      if (t.kind != TokenKind::CopyData) continue;
      terminator = true;
    }
    if (terminator) {
      in_block = false;
      if (pending) {
        out.pieces.push_back({chunk_start, t.end, st, en});
        pending = false;
      }
      chunk_start = t.end;
    }
  }
  if (pending) out.pieces.push_back({chunk_start, text.size(), st, en});
  out.stopped = failure.has_value();
  out.stop_at = chunk_start;
  if (failure) {
    out.failure_line = failure->line;
    out.failure_column = failure->column;
  }
  return out;
}

namespace {

// Whether the text's first word, after white space and comments, is COPY: a
// cheap look before the whole text is tokenized.
bool begins_with_copy(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size()) {
    const char c = s[p];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++p;
    } else if (s.compare(p, 2, "--") == 0) {
      p = s.find('\n', p);
      if (p == std::string_view::npos) return false;
    } else if (s.compare(p, 2, "/*") == 0) {
      p = s.find("*/", p + 2);
      if (p == std::string_view::npos) return false;
      p += 2;
    } else {
      break;
    }
  }
  if (p + 4 > s.size() || !iequals(s.substr(p, 4), "copy")) return false;
  if (p + 4 == s.size()) return true;
  const unsigned char n = static_cast<unsigned char>(s[p + 4]);
  return !((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || (n >= '0' && n <= '9') || n == '_' || n == '$' ||
           n >= 0x80);
}

CopyFromStdin as_views(std::string_view text, const CopyFromStdinSpan& span) {
  CopyFromStdin out{text.substr(span.command_start, span.command_end - span.command_start), std::nullopt};
  if (span.data_start) out.data = text.substr(*span.data_start, span.data_end - *span.data_start);
  return out;
}

}  // namespace

std::optional<CopyFromStdin> copy_from_stdin(const ConsoleStatement& read) {
  if (!read.copy) return std::nullopt;
  return as_views(read.text, *read.copy);
}

std::optional<CopyFromStdin> copy_from_stdin(Dialect dialect, std::string_view statement) {
  if (dialect != Dialect::Postgres || !begins_with_copy(statement)) return std::nullopt;
  std::vector<Token> toks;
  (void)tokenize(dialect, statement, toks);
  auto span = detail::copy_in_tokens(dialect, statement, toks);
  if (!span) return std::nullopt;
  return as_views(statement, *span);
}

std::optional<CopyFromStdinSpan> detail::copy_in_tokens(Dialect dialect, std::string_view statement,
                                                        const std::vector<Token>& toks) {
  if (dialect != Dialect::Postgres || !begins_with_copy(statement)) return std::nullopt;
  CopyWatch watch;
  int paren = 0;
  std::optional<std::size_t> first, last;
  bool ended = false;
  for (const Token& t : toks) {
    if (t.is_trivia()) continue;
    if (ended) return std::nullopt;  // a second statement
    if (t.kind == TokenKind::ClientCommand || t.kind == TokenKind::PsqlCommand) return std::nullopt;
    if (t.kind == TokenKind::CopyData) {
      if (!watch.from_stdin || !first || !last) return std::nullopt;
      std::string_view data = statement.substr(t.start, t.end - t.start);
      // Without its closing line: the data ends after the last line feed
      // before a final "\." line.
      std::size_t line = data.rfind('\n', data.empty() ? 0 : data.size() - 1);
      line = line == std::string_view::npos ? 0 : line + 1;
      std::string_view tail = data.substr(line);
      if (tail == "\\." || tail == "\\.\r") data = data.substr(0, line);
      return CopyFromStdinSpan{*first, *last, t.start, t.start + data.size()};
    }
    if (t.kind == TokenKind::Semicolon && !t.inner) {
      ended = true;
      continue;
    }
    if (t.kind == TokenKind::Semicolon) continue;
    watch.see(t, statement.substr(t.start, t.end - t.start), paren);
    if (t.kind == TokenKind::LParen) ++paren;
    if (t.kind == TokenKind::RParen && paren > 0) --paren;
    if (!first) first = t.start;
    last = t.end;
  }
  if (!watch.from_stdin || !first || !last) return std::nullopt;
  return CopyFromStdinSpan{*first, *last, std::nullopt, 0};
}

std::optional<PsqlLine> psql_line_in(Dialect dialect, std::string_view text) {
  if (dialect != Dialect::Postgres || text.find('\\') == std::string_view::npos) return std::nullopt;
  std::vector<Token> toks;
  (void)tokenize(dialect, text, toks);
  return detail::psql_line_in_tokens(dialect, text, toks);
}

std::optional<PsqlLine> detail::psql_line_in_tokens(Dialect dialect, std::string_view text,
                                                    const std::vector<Token>& toks) {
  if (dialect != Dialect::Postgres || text.find('\\') == std::string_view::npos) return std::nullopt;
  for (const Token& t : toks) {
    if (t.kind != TokenKind::ClientCommand && t.kind != TokenKind::PsqlCommand) continue;
    const std::string_view before = text.substr(0, t.start);
    return PsqlLine{psql_words(text.substr(t.start, t.end - t.start)).name,
                    static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1};
  }
  return std::nullopt;
}

std::vector<SplitPiece> split_lines(std::string_view text) {
  std::vector<SplitPiece> pieces;
  std::uint64_t chunk_start = 0;
  std::uint64_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::uint64_t line_end = nl == std::string_view::npos ? text.size() : nl + 1;
    auto [a, b] = trim_range(text, pos, line_end);
    if (a < b) {
      pieces.push_back({chunk_start, line_end, a, b});
      chunk_start = line_end;
    }
    pos = line_end;
  }
  if (!pieces.empty()) pieces.back().chunk_end = text.size();
  return pieces;
}

ScriptSplit split_documents(std::string_view text) {
  ScriptSplit out;
  std::uint64_t pos = 0;
  std::uint64_t chunk_start = 0;
  auto ascii_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (true) {
    while (pos < text.size() && ascii_ws(text[pos])) ++pos;
    if (pos >= text.size()) break;
    if (text[pos] != '{') {
      out.stopped = true;
      out.stop_at = pos;
      break;
    }
    std::uint64_t open = pos;
    int depth = 0;
    bool in_str = false;
    bool closed = false;
    for (; pos < text.size(); ++pos) {
      char c = text[pos];
      if (in_str) {
        if (c == '\\') {
          ++pos;
        } else if (c == '"') {
          in_str = false;
        }
        continue;
      }
      if (c == '"') {
        in_str = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) {
          ++pos;
          closed = true;
          break;
        }
      }
    }
    if (!closed) {
      out.stopped = true;
      out.stop_at = open;
      break;
    }
    out.pieces.push_back({chunk_start, pos, open, pos});
    chunk_start = pos;
  }
  if (!out.pieces.empty()) out.pieces.back().chunk_end = text.size();
  return out;
}

ScriptSplit split_statements(Kind kind, std::string_view text) {
  switch (console_language(kind)) {
    case ConsoleLanguage::Lines: {
      ScriptSplit s;
      s.pieces = split_lines(text);
      return s;
    }
    case ConsoleLanguage::Documents: return split_documents(text);
    case ConsoleLanguage::Statements: break;
  }
  return split_sql(dialect_for(kind).value_or(Dialect::Generic), text);
}

// ---- UTF-16 and the caret ----------------------------------------------------

namespace {

bool boundary(std::string_view s, std::uint64_t off) {
  if (off > s.size()) return false;
  if (off == s.size()) return true;
  return (static_cast<unsigned char>(s[off]) & 0xC0) != 0x80;
}

std::uint32_t clamp32(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

bool piece_ok(const SplitPiece& p, std::string_view text) {
  return p.end <= text.size() && p.start <= p.end && boundary(text, p.start) && boundary(text, p.end);
}

bool schema_word(std::string_view stmt) {
  // A dump writes its definitions inside MySQL's executable comments
  // ("/*!50003 CREATE*/ ... TRIGGER"): the word inside is the one that runs.
  while (stmt.starts_with("/*!") || stmt.starts_with("/*M!")) {
    std::size_t p = stmt[2] == '!' ? 3 : 4;
    while (p < stmt.size() && stmt[p] >= '0' && stmt[p] <= '9') ++p;
    while (p < stmt.size() && (stmt[p] == ' ' || stmt[p] == '\t' || stmt[p] == '\n' || stmt[p] == '\r')) ++p;
    stmt = stmt.substr(p);
  }
  std::size_t n = 0;
  while (n < stmt.size() && ((stmt[n] >= 'a' && stmt[n] <= 'z') || (stmt[n] >= 'A' && stmt[n] <= 'Z'))) ++n;
  std::string_view w = stmt.substr(0, n);
  for (std::string_view k : {"create", "alter", "drop", "comment", "rename", "attach", "detach", "import"})
    if (iequals(w, k)) return true;
  return false;
}

}  // namespace

std::uint64_t advance_utf16_offset(Utf16Cursor& c, std::uint64_t target) {
  if (target < c.byte) {
    c.byte = 0;
    c.units = 0;
  }
  while (c.byte < c.text.size() && c.byte < target) {
    std::size_t p = c.byte;
    char32_t ch = decode_utf8(c.text, p);
    c.units += ch >= 0x10000 ? 2 : 1;
    c.byte = p;
  }
  return c.units;
}

Classification classify_statement_text(Kind kind, std::string_view statement) {
  Classification c;
  c.statement_class = statement_kind(kind, statement);
  if (kind == Kind::Redis || kind == Kind::Mongo) return c;
  c.changes_schema = schema_word(statement);
  return c;
}

std::optional<CaretStatement> pick_statement_at_caret(const ScriptSplit& split, std::string_view text,
                                                      std::uint32_t caret, const Classifier& classify) {
  // Caret (UTF-16 units) to a byte offset.
  std::uint64_t units = 0;
  std::size_t pos = 0;
  std::uint64_t byte = text.size();
  while (pos < text.size()) {
    std::size_t p = pos;
    char32_t ch = decode_utf8(text, p);
    std::uint64_t end_units = units + (ch >= 0x10000 ? 2 : 1);
    if (end_units > caret) {
      byte = pos;
      break;
    }
    units = end_units;
    pos = p;
  }
  if (split.stopped && split.stop_at < byte) return std::nullopt;
  if (split.pieces.empty()) return std::nullopt;
  const SplitPiece* chosen = &split.pieces.back();
  for (const auto& p : split.pieces) {
    if (p.chunk_end >= byte) {
      chosen = &p;
      break;
    }
  }
  if (!piece_ok(*chosen, text)) return std::nullopt;
  CaretStatement out;
  out.text = std::string(text.substr(chosen->start, chosen->end - chosen->start));
  Classification c = classify(out.text);
  out.statement_class = c.statement_class;
  out.changes_schema = c.changes_schema;
  Utf16Cursor cur{text};
  out.span.start = clamp32(advance_utf16_offset(cur, chosen->start));
  out.span.end = clamp32(advance_utf16_offset(cur, chosen->end));
  return out;
}

std::vector<CaretStatement> split_script(Kind kind, std::string_view text) {
  ScriptSplit split = split_statements(kind, text);
  std::vector<CaretStatement> out;
  out.reserve(4);
  Utf16Cursor cur{text};
  for (const auto& p : split.pieces) {
    if (!piece_ok(p, text)) continue;
    CaretStatement cs;
    cs.text = std::string(text.substr(p.start, p.end - p.start));
    Classification c = classify_statement_text(kind, cs.text);
    cs.statement_class = c.statement_class;
    cs.changes_schema = c.changes_schema;
    cs.span.start = clamp32(advance_utf16_offset(cur, p.start));
    cs.span.end = clamp32(advance_utf16_offset(cur, p.end));
    out.push_back(std::move(cs));
  }
  return out;
}

std::optional<CaretStatement> statement_at(Kind kind, std::string_view text, std::uint32_t caret) {
  ScriptSplit split = split_statements(kind, text);
  return pick_statement_at_caret(split, text, caret,
                                 [kind](std::string_view s) { return classify_statement_text(kind, s); });
}

std::optional<CaretStatement> broker_command_at(std::string_view text, std::uint32_t caret) {
  ScriptSplit split;
  split.pieces = split_lines(text);
  return pick_statement_at_caret(split, text, caret, [](std::string_view s) {
    return Classification{broker_command_class(s), false};
  });
}

}  // namespace qv::sqltext
