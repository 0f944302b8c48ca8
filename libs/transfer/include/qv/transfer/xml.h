// An XML document of one <row> per row. Our own streaming writer: a document
// tree would hold the whole result, and a text holding a character XML
// cannot carry is written as hex with encoding="hex" rather than altered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/transfer/writer.h"

namespace qv::transfer {

// Escapes for element content, or for an attribute value when `attribute`
// (then TAB and LF are kept as character references too); characters XML
// cannot carry become U+FFFD.
std::string escape_xml(std::string_view text, bool attribute);
// Whether a column name can be an element name as it is.
bool is_xml_element_name(std::string_view name);
// Whether every character of the text is one an XML document can carry.
bool xml_can_carry(std::string_view text);

class XmlWriter final : public ExportWriter {
 public:
  explicit XmlWriter(std::string line_ending) : line_ending_(std::move(line_ending)) {}
  Written write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) override;
  Written write_row(const Row& row, ByteSink& out) override;
  Written finish(ByteSink& out) override;

 private:
  std::vector<std::optional<std::string>> elements_;
  std::vector<std::string> attribute_names_;
  std::string line_ending_;
  std::string line_;
};

}  // namespace qv::transfer
