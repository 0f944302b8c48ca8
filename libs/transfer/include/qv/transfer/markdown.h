// A Markdown table: a header line and its separator always, then one line
// per row; NULL is written as "_null_".
#pragma once

#include <string>
#include <string_view>

#include "qv/transfer/writer.h"

namespace qv::transfer {

// Backslash and bar escaped, every line break (LF, CR, CR LF) one "<br>",
// so a cell never ends its table line; & < > as their HTML entities, so a
// value is shown as written rather than rendered as markup.
std::string escape_markdown_cell(std::string_view text);

class MarkdownWriter final : public ExportWriter {
 public:
  explicit MarkdownWriter(std::string line_ending) : line_ending_(std::move(line_ending)) {}
  Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) override;
  Written write_row(const Row& row, ByteSink& out) override;
  Written finish(ByteSink&) override { return {}; }

 private:
  std::string line_ending_;
};

}  // namespace qv::transfer
