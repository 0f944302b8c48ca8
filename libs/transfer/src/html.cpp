#include "qv/transfer/html.h"

namespace qv::transfer {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Written HtmlWriter::write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) {
  std::string s(kHtmlHead);
  s += line_ending_;
  s += "<tr>";
  for (const auto& c : columns) s += "<th>" + escape_html(c.name) + "</th>";
  s += "</tr>" + line_ending_;
  return out.write(s);
}

Written HtmlWriter::write_row(const Row& row, ByteSink& out) {
  std::string s = "<tr>";
  for (const auto& cell : row) s += cell ? "<td>" + escape_html(*cell) + "</td>" : "<td class=\"null\"></td>";
  s += "</tr>" + line_ending_;
  return out.write(s);
}

Written HtmlWriter::finish(ByteSink& out) { return out.write("</table></body></html>" + line_ending_); }

}  // namespace qv::transfer
