#include "qv/transfer/dump.h"

#include <algorithm>

#include "messages.h"

namespace qv::transfer {

qv::Result<DumpLiterals, OutputError> dump_literals(std::uint8_t row_form) {
  if (row_form == driver::kMarkerColumn) return DumpLiterals{};
  if (row_form <= static_cast<std::uint8_t>(LiteralKind::BareToken))
    return DumpLiterals{static_cast<LiteralKind>(row_form)};
  return qv::err(OutputError{OutputErrorKind::Other, "a relation of this dump names a literal form " +
                                                         std::to_string(row_form) +
                                                         " that no INSERT statement is written in"});
}

DumpSink::DumpSink(ByteSink& file, const WriterSettings& settings)
    : out_(file),
      line_ending_(settings.line_ending),
      rows_per_statement_(std::max<std::uint32_t>(1, settings.rows_per_statement)) {}

DumpSink::~DumpSink() {
  if (!finished_) (void)out_.flush();
}

Written DumpSink::write_preamble(const std::vector<std::string>& statements) {
  if (started_) return {};
  started_ = true;
  if (statements.empty()) return {};
  return out_.write(terminate_statements(statements, line_ending_));
}

Written DumpSink::begin_relation(const driver::DumpRelation& relation) {
  auto literals = dump_literals(relation.row_form);
  if (!literals) return qv::err(literals.error());
  if (auto w = close_relation(); !w) return w;
  // A relation of one kind whose dump select builds some values as
  // expressions: those columns keep their expressions, the rest the kind.
  kinds_.clear();
  if (*literals && !relation.expression_columns.empty()) {
    std::size_t width = (relation.dump_columns.empty() ? relation.columns : relation.dump_columns).size();
    kinds_.assign(width, **literals);
    for (std::size_t i : relation.expression_columns) {
      if (i >= width) return invalid_data(std::string(msg::expression_outside));
      kinds_[i] = LiteralKind::Expression;
    }
  }
  started_ = true;
  if (!relation.before_create.empty())
    if (auto w = out_.write(terminate_statements(relation.before_create, line_ending_)); !w) return w;
  if (auto w = out_.write(relation.create_sql + ";" + line_ending_ + line_ending_); !w) return w;
  literals_ = *literals;
  // A cap of 0 still writes every row, one to a statement; a cap above the
  // dump's own batch gives way to it.
  std::uint32_t per_statement = rows_per_statement_;
  if (auto cap = relation.dump_row_limit ? relation.dump_row_limit : relation.row_limit)
    per_statement = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*cap, 1, rows_per_statement_));
  // The relation's own name as the driver writes it for a dump: qualified
  // only where its create statement is, so that a dump loaded into another
  // database puts the rows where that statement put the table, never back
  // into the database it was read from.
  open_.emplace(relation.name, relation.dump_columns.empty() ? relation.columns : relation.dump_columns,
                std::vector<std::string>{}, literals_.value_or(LiteralKind::EscapeText), line_ending_, per_statement,
                relation.insert_clause);
  after_rows_ = relation.after_rows;
  ++relations_;
  return {};
}

Written DumpSink::write_dump_row(const Row& cells) {
  if (!open_) return invalid_data(std::string(kRowBeforeRelation));
  ++rows_;
  if (!literals_) {
    auto values = split_dump_row(cells, kinds_);
    if (!values) return qv::err(values.error());
    return open_->write_insert_row(*values, &kinds_, out_);
  }
  return open_->write_insert_row(cells, kinds_.empty() ? nullptr : &kinds_, out_);
}

Written DumpSink::close_relation() {
  if (!open_) return {};
  auto closing = std::move(*open_);
  open_.reset();
  if (auto w = closing.finish(out_); !w) return w;
  // Statements that need the relation's rows in place, such as the
  // identity's numbering set past them.
  auto after = std::move(after_rows_);
  after_rows_.clear();
  if (!after.empty())
    if (auto w = out_.write(terminate_statements(after, line_ending_)); !w) return w;
  return out_.write(line_ending_);
}

qv::Result<DumpCounts, OutputError> DumpSink::finish() {
  finished_ = true;
  if (auto w = close_relation(); !w) return qv::err(w.error());
  if (auto w = out_.flush(); !w) return qv::err(w.error());
  return DumpCounts{relations_, rows_, out_.bytes()};
}

}  // namespace qv::transfer
