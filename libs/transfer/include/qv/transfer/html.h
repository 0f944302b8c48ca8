// One HTML table in a small standalone document; NULL is an empty cell of
// class "null", which the document's style sheet draws grey and in italics.
#pragma once

#include <string>
#include <string_view>

#include "qv/transfer/writer.h"

namespace qv::transfer {

std::string escape_html(std::string_view text);

// The fixed head every HTML export opens with (its one LF is kept under
// either line ending).
inline constexpr std::string_view kHtmlHead =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>table{border-collapse:collapse}"
    "td,th{border:1px solid #999;padding:2px 6px}td.null{color:#999;font-style:italic}</style>"
    "</head><body><table>";

class HtmlWriter final : public ExportWriter {
 public:
  explicit HtmlWriter(std::string line_ending) : line_ending_(std::move(line_ending)) {}
  Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) override;
  Written write_row(const Row& row, ByteSink& out) override;
  Written finish(ByteSink& out) override;

 private:
  std::string line_ending_;
};

}  // namespace qv::transfer
