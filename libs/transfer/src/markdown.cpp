#include "qv/transfer/markdown.h"

namespace qv::transfer {

std::string escape_markdown_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') out += "\\\\";
    else if (c == '|') out += "\\|";
    else if (c == '\r') {
      out += "<br>";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') out += "<br>";
    // A Markdown table is read as HTML too: markup inside a value would
    // be rendered rather than shown.
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

Written MarkdownWriter::write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) {
  std::string s = "|";
  for (const auto& c : columns) s += " " + escape_markdown_cell(c.name) + " |";
  s += line_ending_;
  s += "|";
  for (std::size_t i = 0; i < columns.size(); ++i) s += " --- |";
  s += line_ending_;
  return out.write(s);
}

Written MarkdownWriter::write_row(const Row& row, ByteSink& out) {
  std::string s = "|";
  for (const auto& cell : row) {
    s += ' ';
    s += cell ? escape_markdown_cell(*cell) : std::string("_null_");
    s += " |";
  }
  s += line_ending_;
  return out.write(s);
}

}  // namespace qv::transfer
