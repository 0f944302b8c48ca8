#include "qv/sqltext/names.h"

#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/tokens.h"

namespace qv::sqltext {

namespace {

// A name's text as the server holds it.
std::string folded(Dialect d, std::string_view word, TokenKind kind) {
  if (kind != TokenKind::QuotedName || word.size() < 2) return ascii_lower(word);
  const char close = word.back();
  std::string inner;
  for (std::size_t i = 1; i + 1 < word.size(); ++i) {
    inner.push_back(word[i]);
    if (word[i] == close && i + 2 < word.size() && word[i + 1] == close) ++i;
  }
  // Only PostgreSQL's quoted names keep their letter case for functions.
  return d == Dialect::Postgres ? inner : ascii_lower(inner);
}

bool is_name(const Token& t) { return t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName; }

bool unicode_escaped(std::string_view word) {
  return word.size() >= 2 && (word[0] == 'U' || word[0] == 'u') && word[1] == '&';
}

StatementNames names_in(Dialect d, std::string_view text, const std::vector<Token>& all, std::uint64_t end);

}  // namespace

StatementNames statement_names(Dialect d, std::string_view text) {
  std::vector<Token> all;
  (void)tokenize(d, text, all);
  return names_in(d, text, all, text.size());
}

StatementNames statement_names(const ConsoleStatement& read) {
  // The lines after COPY ... FROM STDIN are data, never names.
  return names_in(dialect_for(read.kind).value_or(Dialect::Generic), read.text, read.tokens,
                  read.copy ? read.copy->command_end : read.text.size());
}

namespace {

StatementNames names_in(Dialect d, std::string_view text, const std::vector<Token>& all, std::uint64_t end) {
  std::vector<Token> toks;
  for (const Token& t : all)
    if (!t.is_trivia() && t.end <= end) toks.push_back(t);
  auto word_of = [&](const Token& t) { return text.substr(t.start, t.end - t.start); };
  StatementNames out;
  for (std::size_t i = 0; i < toks.size();) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::Operator || t.kind == TokenKind::Slash) {
      // The server reads a run of operator characters as one operator (and
      // its trailing + and - apart, where nothing else marks it): the run,
      // the run without those, and each piece are all names it may mean.
      std::size_t k = i;
      while (k + 1 < toks.size() && (toks[k + 1].kind == TokenKind::Operator || toks[k + 1].kind == TokenKind::Slash) &&
             toks[k + 1].start == toks[k].end)
        ++k;
      std::string_view run = text.substr(t.start, toks[k].end - t.start);
      out.operators.emplace_back(run);
      if (k > i) {
        std::string_view bare = run;
        while (bare.size() > 1 && (bare.back() == '+' || bare.back() == '-')) bare.remove_suffix(1);
        if (bare.size() != run.size()) out.operators.emplace_back(bare);
        for (std::size_t p = i; p <= k; ++p) out.operators.emplace_back(word_of(toks[p]));
      }
      i = k + 1;
      continue;
    }
    if (!is_name(t)) {
      ++i;
      continue;
    }
    // A dotted run of names: a.b.c
    std::vector<std::string> parts;
    std::size_t k = i;
    for (;;) {
      std::string_view w = word_of(toks[k]);
      if (toks[k].kind == TokenKind::QuotedName && unicode_escaped(w)) out.escaped = true;
      parts.push_back(folded(d, w, toks[k].kind));
      if (k + 2 < toks.size() && toks[k + 1].kind == TokenKind::Period && is_name(toks[k + 2])) {
        k += 2;
        continue;
      }
      break;
    }
    const bool called = k + 1 < toks.size() && toks[k + 1].kind == TokenKind::LParen;
    if (called) out.calls.push_back(parts);
    else out.chains.push_back(std::move(parts));
    i = k + 1;
  }
  return out;
}

}  // namespace

}  // namespace qv::sqltext
