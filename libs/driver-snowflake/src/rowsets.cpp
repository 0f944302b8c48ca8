// The inline result of a successful statement: its column descriptions and
// its rows as texts, from JSON rows or from an Arrow rowset; dates, times,
// timestamps and booleans read from the service's forms (values.cpp).
#include "qv/arrow/display.h"
#include "qv/arrow/ipc.h"
#include "qv/core/base64.h"
#include "qv/driver-snowflake/messages.h"
#include "qv/driver-snowflake/snowflake.h"

namespace qv::driver::snowflake {

Result<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = qv::text::decode_base64(text);
  if (bytes) return std::move(*bytes);
  const auto& f = bytes.error();
  switch (f.kind) {
    case qv::text::Base64Fault::Kind::Length: return err(base64_length(text.size()));
    case qv::text::Base64Fault::Kind::Padding: return err(base64_padding_inside(f.offset));
    case qv::text::Base64Fault::Kind::Alphabet: return err(base64_outside_alphabet(f.offset));
    case qv::text::Base64Fault::Kind::NotCanonical: break;
  }
  return err(std::string(kBase64NotCanonical));
}

std::optional<std::string> fixed_cell_text(std::optional<std::string> cell, const RowTypeColumn* column) {
  if (!column || column->type != "fixed" || column->scale == 0 || !cell || cell->empty()) return cell;
  std::string_view t = *cell;
  bool negative = t.front() == '-';
  if (negative) t.remove_prefix(1);
  if (t.empty()) return cell;
  for (char c : t)
    if (c < '0' || c > '9') return cell;
  std::string digits(t);
  std::size_t s = column->scale;
  if (digits.size() <= s) digits.insert(0, s + 1 - digits.size(), '0');
  std::string out = negative ? "-" : "";
  out += digits.substr(0, digits.size() - s);
  out += '.';
  out += digits.substr(digits.size() - s);
  return out;
}

namespace {

RowTypeColumn column_of(const Json& e) {
  RowTypeColumn c;
  if (!e.is_object()) return c;
  if (const Json* n = e.find("name"); n && n->is_string()) c.name = n->as_string();
  if (const Json* t = e.find("type"); t && t->is_string()) c.type = t->as_string();
  if (const Json* s = e.find("scale"); s && s->is_integer()) {
    bool fits =
        s->type() == Json::Type::Int ? s->as_int() >= 0 && s->as_int() <= 4294967295LL : s->as_uint() <= 4294967295ULL;
    if (fits) c.scale = static_cast<std::uint32_t>(s->as_uint());
  }
  return c;
}

std::optional<std::string> json_cell(const Json& item) {
  if (item.is_null()) return std::nullopt;
  if (item.is_string()) return item.as_string();
  return write_json(item);
}

}  // namespace

Result<RowsetReading, AppError> read_rowsets(const Json& reply) {
  RowsetReading reading;
  const Json* data = reply.is_object() ? reply.find("data") : nullptr;
  if (!data || !data->is_object() || data->as_object().empty()) return reading;
  if (const Json* chunks = data->find("chunks"); chunks && chunks->is_array() && !chunks->as_array().empty())
    return err(AppError::query(std::string(kInParts)));
  if (const Json* rowtype = data->find("rowtype"); rowtype && rowtype->is_array())
    for (const auto& e : rowtype->as_array()) reading.columns.push_back(column_of(e));
  auto column = [&](std::size_t i) { return i < reading.columns.size() ? &reading.columns[i] : nullptr; };

  const Json* b64 = data->find("rowsetBase64");
  if (b64 && b64->is_string() && !b64->as_string().empty()) {
    auto bytes = decode_base64(b64->as_string());
    if (!bytes) return err(AppError::query(std::string(kNotBase64) + bytes.error()));
    auto stream = arrow::read_ipc_stream(*bytes);
    if (!stream)
      return err(
          AppError::query(std::string(stream.error().fault == arrow::IpcFault::NotAStream ? kNotArrow : kBadBatch) +
                          stream.error().description));
    for (const auto& batch : stream->batches) {
      std::vector<bool> shown;
      for (const auto& c : batch.columns()) shown.push_back(arrow::displayable(c.field()));
      for (std::int64_t r = 0; r < batch.rows(); ++r) {
        Row row;
        row.reserve(batch.columns().size());
        for (std::size_t c = 0; c < batch.columns().size(); ++c) {
          std::optional<std::string> cell;
          if (!shown[c]) cell = std::string(kNoDisplay);
          else if (auto wire = arrow_value_text(batch.columns()[c], r, column(c))) cell = std::move(wire);
          else cell = arrow::display_text(batch.columns()[c], r);
          row.push_back(fixed_cell_text(std::move(cell), column(c)));
        }
        reading.rows.push_back(std::move(row));
      }
    }
    return reading;
  }
  if (const Json* rowset = data->find("rowset"); rowset && rowset->is_array()) {
    for (const auto& e : rowset->as_array()) {
      Row row;
      if (e.is_array()) {
        for (std::size_t c = 0; c < e.as_array().size(); ++c)
          row.push_back(json_value_text(fixed_cell_text(json_cell(e.as_array()[c]), column(c)), column(c)));
      } else {
        row.push_back(json_value_text(fixed_cell_text(json_cell(e), column(0)), column(0)));
      }
      reading.rows.push_back(std::move(row));
    }
  }
  return reading;
}

ValueClass class_for_native(std::string_view type) {
  for (auto n : {"fixed", "float", "real", "double", "number"})
    if (type == n) return ValueClass::Number;
  if (type == "boolean") return ValueClass::Boolean;
  for (auto n : {"date", "time", "timestamp", "timestamp_ltz", "timestamp_ntz", "timestamp_tz"})
    if (type == n) return ValueClass::Temporal;
  for (auto n : {"text", "char", "string", "varchar"})
    if (type == n) return ValueClass::Text;
  return ValueClass::Other;
}

std::vector<ColumnMeta> column_metas(const std::vector<RowTypeColumn>& columns) {
  std::vector<ColumnMeta> out;
  for (const auto& c : columns) {
    ColumnMeta m;
    m.name = c.name;
    m.type_name = c.scale ? c.type + "(" + std::to_string(c.scale) + ")" : c.type;
    m.class_ = class_for_native(c.type);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace qv::driver::snowflake
