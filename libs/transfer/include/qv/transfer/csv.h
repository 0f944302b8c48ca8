// Delimited text: fields separated by one byte, quoted only when they hold
// the delimiter, a double quote or a line break. NULL is an empty field and
// the empty text two double quotes, so the two stay apart in the file. A
// binary value is written as "\x" and its hexadecimal digits whatever the
// driver put in front of them, the form a load reads back as bytes.
#pragma once

#include <string>
#include <string_view>

#include "qv/transfer/writer.h"

namespace qv::transfer {

// Appends one field to `out`. With `escape_formulas`, a text whose first
// byte would make a spreadsheet compute it gains a leading apostrophe,
// unless the whole text is a plain decimal number.
void write_csv_field(std::string& out, std::string_view text, char delimiter, bool escape_formulas);

class CsvWriter final : public ExportWriter {
 public:
  explicit CsvWriter(const WriterSettings& s)
      : line_ending_(s.line_ending),
        delimiter_(s.delimiter),
        escape_formulas_(s.escape_formulas),
        header_(s.header),
        bit_strings_(s.bit_strings),
        subtyped_binary_(s.subtyped_binary) {}
  Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) override;
  Written write_row(const Row& row, ByteSink& out) override;
  Written finish(ByteSink&) override { return {}; }

 private:
  std::string line_ending_;
  char delimiter_;
  bool escape_formulas_;
  bool header_;
  bool bit_strings_;
  bool subtyped_binary_;
  std::string line_;          // reused between rows
  std::vector<bool> binary_;  // per column, of class Binary
  std::string hex_;           // a binary value with "\x" put in front
};

}  // namespace qv::transfer
