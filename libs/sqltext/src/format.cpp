#include "qv/sqltext/format.h"

#include <vector>

#include "qv/sqltext/tokens.h"

namespace qv::sqltext {

namespace {

bool in(std::string_view up, std::initializer_list<std::string_view> l) {
  for (auto w : l)
    if (w == up) return true;
  return false;
}

bool clause_word(std::string_view up) {
  return in(up, {"CROSS",     "EXCEPT", "FROM",   "FULL",  "GROUP",   "HAVING", "INNER",
                 "INTERSECT", "JOIN",   "LEFT",   "LIMIT", "NATURAL", "OFFSET", "ORDER",
                 "RETURNING", "RIGHT",  "SELECT", "SET",   "UNION",   "VALUES", "WHERE"});
}
bool join_modifier(std::string_view up) {
  return in(up, {"CROSS", "FULL", "INNER", "LEFT", "NATURAL", "OUTER", "RIGHT"});
}
bool subquery_opener(std::string_view up) { return in(up, {"SELECT", "VALUES", "WITH"}); }
bool space_before_paren(std::string_view up) {
  return in(up, {"ALL", "AND", "ANY", "BETWEEN", "EXISTS", "FROM", "IN", "NOT", "ON", "OR", "RETURNING", "SOME",
                 "USING", "VALUES"});
}

}  // namespace

void newline_indent(std::string& out, int depth) {
  out += '\n';
  for (int k = 0; k < depth; ++k) out += "  ";
}

std::string squeeze_for_compare(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t a = p;
    char32_t c = decode_utf8(text, p);
    if (is_white_space(c)) continue;
    if (c < 0x80) {
      char ch = static_cast<char>(c);
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      out += ch;
    } else {
      // Non-ASCII letters are never changed by the layout, so comparing them
      // as they stand gives the same verdict as comparing their lower case.
      out.append(text.substr(a, p - a));
    }
  }
  return out;
}

std::string lay_out_sql_text(Dialect d, std::string_view text, KeywordCase kc) {
  std::vector<Token> all;
  if (tokenize(d, text, all)) return std::string(text);
  std::vector<Token> toks;
  for (const auto& t : all)
    if (t.kind != TokenKind::Whitespace) toks.push_back(t);

  auto slice = [&](const Token& t) { return text.substr(t.start, t.end - t.start); };
  auto kw_up = [&](const Token& t) -> std::string {
    if (t.kind != TokenKind::Word || !t.keyword) return {};
    return ascii_upper(slice(t));
  };

  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::vector<unsigned char> stack;
  int depth = 0;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    std::string tu = kw_up(t);
    bool brk = false;
    if (t.kind == TokenKind::RParen && !stack.empty()) {
      unsigned char mark = stack.back();
      stack.pop_back();
      if (mark == 1) {
        if (depth > 0) --depth;
        brk = true;
      }
    }
    bool sub_paren = false;
    if (t.kind == TokenKind::LParen && k + 1 < toks.size()) {
      sub_paren = subquery_opener(kw_up(toks[k + 1]));
    }
    if (k > 0) {
      const Token& p = toks[k - 1];
      std::string pu = kw_up(p);
      if (p.kind == TokenKind::LParen && subquery_opener(tu)) brk = true;
      auto own_line = [](const Token& x) {
        return x.kind == TokenKind::ClientCommand || x.kind == TokenKind::PsqlCommand;
      };
      if (t.kind == TokenKind::CopyData || own_line(t) || own_line(p)) {
        // COPY data begins on the line after its statement, and a client's
        // own line (DELIMITER, psql's commands) stands alone: both are read
        // by lines.
        if (out.empty() || out.back() != '\n') out += '\n';
      } else if (p.kind == TokenKind::CopyData) {
        out += '\n';
        newline_indent(out, depth);
      } else if (p.kind == TokenKind::LineComment) {
        if (out.empty() || out.back() != '\n') out += '\n';
        for (int l = 0; l < depth; ++l) out += "  ";
      } else if (brk) {
        newline_indent(out, depth);
      } else if (t.kind == TokenKind::Semicolon) {
        // no gap
      } else if (p.kind == TokenKind::Semicolon) {
        bool same_line = t.kind == TokenKind::LineComment &&
                         text.substr(p.end, t.start - p.end).find('\n') == std::string_view::npos;
        if (same_line) {
          out += ' ';
        } else {
          out += '\n';
          newline_indent(out, depth);
        }
      } else if (clause_word(tu) && !join_modifier(pu)) {
        newline_indent(out, depth);
      } else if (t.kind == TokenKind::Comma || p.kind == TokenKind::Period || t.kind == TokenKind::Period) {
        // no gap
      } else if (p.kind == TokenKind::Word && t.kind == TokenKind::LParen && !sub_paren) {
        if (space_before_paren(pu)) out += ' ';
      } else if (t.kind == TokenKind::RParen || p.kind == TokenKind::LParen) {
        // no gap
      } else {
        out += ' ';
      }
    }
    std::string_view s = slice(t);
    if (!tu.empty() && kc == KeywordCase::Upper) out += ascii_upper(s);
    else if (!tu.empty() && kc == KeywordCase::Lower) out += ascii_lower(s);
    else out.append(s);
    if (t.kind == TokenKind::LParen) {
      stack.push_back(sub_paren ? 1 : 0);
      if (sub_paren) ++depth;
    }
  }
  if (squeeze_for_compare(out) != squeeze_for_compare(text)) return std::string(text);
  return out;
}

std::optional<std::string> lay_out_sql(Kind kind, std::string_view text, KeywordCase kc) {
  auto d = dialect_for(kind);
  if (!d) return std::nullopt;
  return lay_out_sql_text(*d, text, kc);
}

}  // namespace qv::sqltext
