#include "qv/transfer/csv.h"

#include "decimal_text.h"
#include "qv/transfer/column_taking.h"

namespace qv::transfer {

namespace {

// A first byte that makes a spreadsheet read the cell as a formula. A cell
// that is a plain number (-0.0001, +5, 1e-3) is read as that number and
// nothing more, so it keeps its text: an apostrophe would turn every
// negative amount of a report into a text.
bool needs_formula_guard(std::string_view text) {
  if (text.empty()) return false;
  char c = text[0];
  bool sign = c == '\t' || c == '\r' || c == ' ' || c == '+' || c == '-' || c == '=' || c == '@';
  return sign && !is_decimal_number(text);
}

}  // namespace

void write_csv_field(std::string& out, std::string_view text, char delimiter, bool escape_formulas) {
  bool guard = escape_formulas && needs_formula_guard(text);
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
  binary_.clear();
  // A binary value written as bare hexadecimal digits is marked as bytes;
  // the bits of a kind that writes a BIT so are no bytes.
  for (const auto& c : columns)
    binary_.push_back(c.class_ == ValueClass::Binary && !subtyped_binary_ &&
                      !(bit_strings_ && bit_string_type(c.type_name)));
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
    if (!row[i]) continue;
    if (i < binary_.size() && binary_[i] && !row[i]->starts_with("\\x")) {
      hex_ = "\\x" + *row[i];
      write_csv_field(line_, hex_, delimiter_, escape_formulas_);
    } else {
      write_csv_field(line_, *row[i], delimiter_, escape_formulas_);
    }
  }
  line_ += line_ending_;
  return out.write(line_);
}

}  // namespace qv::transfer
