#include "qv/transfer/xml.h"

#include "qv/core/text_util.h"

namespace qv::transfer {

namespace {

bool carried(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xFFFD) || c > 0xFFFF; }

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string escape_xml(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    auto c = text::next_valid_scalar(text, i);
    if (!c) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      default:
        if (!carried(*c)) out += "\xEF\xBF\xBD";
        else out.append(text.substr(start, i - start));
    }
  }
  return out;
}

bool is_xml_element_name(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0]) && name[0] != '_') return false;
  for (char c : name.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') return false;
  return true;
}

bool xml_can_carry(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = text::next_valid_scalar(text, i);
    if (!c || !carried(*c)) return false;
  }
  return true;
}

Written XmlWriter::write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) {
  elements_.clear();
  attribute_names_.clear();
  for (const auto& c : columns) {
    elements_.push_back(is_xml_element_name(c.name) ? std::optional<std::string>(c.name) : std::nullopt);
    attribute_names_.push_back(escape_xml(c.name, true));
  }
  return out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + line_ending_ + "<rows>" + line_ending_);
}

Written XmlWriter::write_row(const Row& row, ByteSink& out) {
  line_ = "<row>";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!row[i]) continue;
    const std::string& text = *row[i];
    std::string content;
    std::string_view attribute;
    if (xml_can_carry(text)) {
      content = escape_xml(text, false);
    } else {
      attribute = " encoding=\"hex\"";
      content.reserve(text.size() * 2);
      for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        content += kHex[b >> 4];
        content += kHex[b & 15];
      }
    }
    if (i < elements_.size() && elements_[i]) {
      line_ += "<" + *elements_[i];
      line_ += attribute;
      line_ += ">" + content + "</" + *elements_[i] + ">";
    } else {
      line_ += "<column name=\"";
      if (i < attribute_names_.size()) line_ += attribute_names_[i];
      line_ += "\"";
      line_ += attribute;
      line_ += ">" + content + "</column>";
    }
  }
  line_ += "</row>" + line_ending_;
  return out.write(line_);
}

Written XmlWriter::finish(ByteSink& out) { return out.write("</rows>" + line_ending_); }

}  // namespace qv::transfer
