// A JSON array of one object per row, keyed by the column names made unique.
// A number column's text is written bare only when it is already a JSON
// number, exactly as the driver rendered it (1.50 stays 1.50).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/transfer/writer.h"

namespace qv::transfer {

// Whether the text (trailing white space dropped) is a JSON number; answers
// the length of the number, or 0 when it is none.
std::size_t json_number_length(std::string_view text);
// One key per column: a repeated name takes the first free name_2, name_3, ...
std::vector<std::string> unique_json_keys(const std::vector<std::string>& names);

class JsonWriter final : public ExportWriter {
 public:
  explicit JsonWriter(std::string line_ending) : line_ending_(std::move(line_ending)) {}
  Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) override;
  Written write_row(const Row& row, ByteSink& out) override;
  Written finish(ByteSink& out) override;

 private:
  std::vector<std::string> keys_;  // already in JSON string form
  std::vector<bool> numbers_;
  std::string line_ending_;
  bool wrote_row_ = false;
  std::string line_;
};

}  // namespace qv::transfer
