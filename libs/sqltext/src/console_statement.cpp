// One console statement read once: tokenized once, split and parsed from
// those tokens, classified from that parse, and asked the grid's questions
// from the same tree.
#include "qv/sqltext/console_statement.h"

#include "qv/sqltext/classify.h"
#include "qv/sqltext/redis_line.h"
#include "reading.h"

namespace qv::sqltext {

namespace {

// The statements of the text's one piece. When nothing but ";" stands
// outside the piece, the whole text's parse is the piece's; otherwise the
// piece's own tokens are parsed.
std::optional<std::vector<Statement>> piece_statements(const ConsoleStatement& r, Dialect d, const SplitPiece& p) {
  bool alone = true;
  for (const Token& t : r.tokens) {
    if (t.is_trivia() || (t.start >= p.start && t.end <= p.end)) continue;
    if (t.kind != TokenKind::Semicolon) {
      alone = false;
      break;
    }
  }
  if (alone && r.statements) return r.statements;
  return detail::parse_token_range(d, r.text, r.tokens, p.start, p.end);
}

void read_sql(ConsoleStatement& r) {
  const Dialect d = dialect_for(r.kind).value_or(Dialect::Generic);
  const std::string_view text = r.text;
  r.unreadable = tokenize(d, text, r.tokens);
  r.split = detail::split_tokens(d, text, r.tokens, r.unreadable);
  if (!r.unreadable) r.statements = detail::parse_token_range(d, text, r.tokens, 0, text.size());
  r.syntax_class = detail::statements_class(r.statements);
  const StatementClass skipped = detail::skipped_comments_class(r.kind, d, text, r.tokens);
  r.statement_class = detail::guarded_sql_class(r.kind, d, text, r.tokens, r.syntax_class, skipped);
  r.copy = detail::copy_in_tokens(d, text, r.tokens);
  r.psql_line = detail::psql_line_in_tokens(d, text, r.tokens);
  r.parameters = detail::parameter_sites_within(r.kind, text, r.copy ? r.copy->command_end : text.size());

  // Two statements, a statement and an unreadable rest, or none at all are
  // never paged, filtered or counted.
  if (r.split.stopped || r.split.pieces.size() != 1) return;
  const SplitPiece& piece = r.split.pieces[0];
  auto stmts = piece_statements(r, d, piece);
  if (!stmts || stmts->size() != 1 || (*stmts)[0].kind != Statement::Kind::Query) return;
  Query q = std::move(*(*stmts)[0].query);
  // A page window, a grid condition or a count changes what a statement does;
  // on one that writes (a data-modifying WITH, SELECT ... INTO, a locking
  // read) it would cut the write short while the run reports success.
  if (query_class(q) != StatementClass::Read) return;
  // Nor one that the server may read otherwise, skipping an executable
  // comment: the window would go where the program alone reads a query.
  if (skipped != StatementClass::Read) return;
  r.query = OneQuery{d, piece, std::move(q)};
  r.page = detail::pageable_of(r.kind, text, r.tokens, *r.query);
  r.filterable = detail::filterable_of(r.kind, *r.query);
  r.sortable = r.filterable && r.query->query.order_by.empty();
  r.countable = detail::countable_of(r.kind, *r.query);
}

}  // namespace

ConsoleStatement read_console_statement(Kind kind, std::string text) {
  ConsoleStatement r;
  r.kind = kind;
  r.text = std::move(text);
  switch (console_language(kind)) {
    case ConsoleLanguage::Lines:
      r.split.pieces = split_lines(r.text);
      r.arguments = redis_arguments(r.text);
      r.statement_class = redis_arguments_class(r.arguments);
      return r;
    case ConsoleLanguage::Documents:
      r.split = split_documents(r.text);
      r.statement_class = mongo_command_class(r.text);
      return r;
    case ConsoleLanguage::Statements: break;
  }
  read_sql(r);
  return r;
}

ConsoleStatement page_console_statement(const ConsoleStatement& read, const std::vector<std::uint32_t>& key,
                                        std::uint64_t offset, std::uint64_t limit) {
  const PageableQuery& page = *read.page;
  ConsoleStatement out;
  out.kind = read.kind;
  out.text = paged_text(read.kind, page, key, offset, limit);
  // The query's own tokens and parameters, moved to the page's start; the
  // window after them is the only text not read before.
  const std::uint64_t from = read.query->piece.start;
  const std::uint64_t own_end = from + page.text.size();
  for (Token t : read.tokens) {
    if (t.start < from || t.end > own_end) continue;
    t.start = static_cast<std::uint32_t>(t.start - from);
    t.end = static_cast<std::uint32_t>(t.end - from);
    out.tokens.push_back(t);
  }
  std::vector<Token> window;
  const std::uint32_t at = static_cast<std::uint32_t>(page.text.size());
  (void)tokenize(read.query->grammar, std::string_view(out.text).substr(at), window);
  for (Token t : window) {
    t.start += at;
    t.end += at;
    out.tokens.push_back(t);
  }
  for (ParameterSite p : read.parameters) {
    if (p.start < from || p.end > own_end) continue;
    p.start -= from;
    p.end -= from;
    out.parameters.push_back(std::move(p));
  }
  out.split.pieces.push_back(SplitPiece{0, out.text.size(), 0, out.text.size()});
  // The page is its one query and a window, which keeps a read a read (the
  // query reads, or it would have no page); the calls it makes are its
  // query's, looked at in the page's own tokens.
  out.syntax_class = query_class(read.query->query);
  out.statement_class =
      detail::guarded_sql_class(out.kind, read.query->grammar, out.text, out.tokens, out.syntax_class);
  return out;
}

}  // namespace qv::sqltext
