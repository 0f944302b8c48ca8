#include "qv/transfer/csv.h"

namespace qv::transfer {

void write_csv_field(std::string& out, std::string_view text, char delimiter, bool escape_formulas) {
  bool guard = false;
  if (escape_formulas && !text.empty()) {
    char c = text[0];
    guard = c == '\t' || c == ' ' || c == '+' || c == '-' || c == '=' || c == '@';
  }
  if (!guard && text.empty()) {
    out += "\"\"";
    return;
  }
  bool quote = false;
  for (char c : text)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  if (!quote) {
    if (guard) out += '\'';
    out.append(text);
    return;
  }
  out += '"';
  if (guard) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

Written CsvWriter::write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) {
  if (!header_) return {};
  line_.clear();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) line_ += delimiter_;
    write_csv_field(line_, columns[i].name, delimiter_, escape_formulas_);
  }
  line_ += line_ending_;
  return out.write(line_);
}

Written CsvWriter::write_row(const Row& row, ByteSink& out) {
  line_.clear();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) line_ += delimiter_;
    if (row[i]) write_csv_field(line_, *row[i], delimiter_, escape_formulas_);
  }
  line_ += line_ending_;
  return out.write(line_);
}

}  // namespace qv::transfer
