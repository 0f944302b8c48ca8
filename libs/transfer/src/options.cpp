#include "qv/transfer/writer.h"

#include "messages.h"

namespace qv::transfer {

qv::Result<WriterSettings, AppError> validate_export_options(const ExportOptions& o) {
  if (o.delimiter.size() != 1) return qv::err(AppError::refused(std::string(msg::delimiter_one_byte)));
  char d = o.delimiter[0];
  if (d == '\n' || d == '\r' || d == '"') return qv::err(AppError::refused(std::string(msg::delimiter_breaks)));
  if (o.batch_rows == 0) return qv::err(AppError::refused(std::string(msg::no_rows_per_batch)));
  if (o.bom && o.format != ExportFormat::Csv) return qv::err(AppError::refused(std::string(msg::bom_only_csv)));
  WriterSettings s;
  s.line_ending = o.line_ending == LineEnding::Crlf ? "\r\n" : "\n";
  s.rows_per_statement = o.batch_rows;
  s.delimiter = d;
  s.bom = o.bom;
  s.header = o.header;
  s.escape_formulas = o.escape_formulas;
  return s;
}

}  // namespace qv::transfer
