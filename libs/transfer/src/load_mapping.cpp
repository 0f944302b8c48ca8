#include "qv/transfer/load_mapping.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <limits>
#include <unordered_map>

namespace qv::transfer {

namespace {

bool kept_in_key(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// The full lower-case mapping of one character on its own, so that no
// neighbour changes it (a capital sigma is a small sigma wherever it stands).
void append_lower(UChar32 c, std::string& out) {
  UChar in[2];
  int32_t in_len = 0;
  UBool error = false;
  U16_APPEND(in, in_len, 2, c, error);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(lowered, 8, in, in_len, "", &status);
  if (U_FAILURE(status) || n > 8) n = 0, lowered[0] = 0;
  if (n == 0) {
    // No mapping could be made: the character stands for itself.
    char buf[4];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, 4, c, bad);
    out.append(buf, static_cast<std::size_t>(len));
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 lc;
    U16_NEXT(lowered, i, n, lc);
    char buf[4];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(buf, len, 4, lc, bad);
    out.append(buf, static_cast<std::size_t>(len));
  }
}

}  // namespace

std::string column_match_key(std::string_view name) {
  std::string key;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !kept_in_key(c)) continue;
    append_lower(c, key);
  }
  return key;
}

Mapping guess_mapping(const std::vector<std::string>& file_columns, const std::vector<ColumnShape>& table) {
  std::vector<std::string_view> names(file_columns.begin(), file_columns.end());
  return guess_mapping(std::span<const std::string_view>(names), table);
}

Mapping guess_mapping(std::span<const std::string_view> file_columns, const std::vector<ColumnShape>& table) {
  // The first file column of each key: of two with equal keys only the
  // earlier is ever proposed.
  std::unordered_map<std::string, std::size_t> first_of_key;
  for (std::size_t k = 0; k < file_columns.size(); ++k) first_of_key.try_emplace(column_match_key(file_columns[k]), k);
  Mapping m;
  m.blanks = Blanks::Null;
  m.from.reserve(table.size());
  for (const auto& column : table) {
    auto it = first_of_key.find(column_match_key(column.name));
    if (it == first_of_key.end() || it->second > std::numeric_limits<std::uint32_t>::max()) m.from.emplace_back();
    else m.from.emplace_back(static_cast<std::uint32_t>(it->second));
  }
  return m;
}

std::vector<std::size_t> mapped_positions(const std::vector<std::optional<std::uint32_t>>& from) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < from.size(); ++i)
    if (from[i]) out.push_back(i);
  return out;
}

std::vector<Refusal> list_load_refusals(std::size_t sheet_columns, std::size_t sheet_rows,
                                        const std::vector<ColumnShape>& table,
                                        const std::vector<std::optional<std::uint32_t>>& from) {
  if (from.size() != table.size()) return {Refusal{std::string(kStaleMapping), std::nullopt}};
  std::vector<Refusal> out;
  if (sheet_rows == 0) out.push_back(Refusal{std::string(kNoRows), std::nullopt});
  bool any = false;
  for (const auto& entry : from) any = any || entry.has_value();
  if (!any) out.push_back(Refusal{std::string(kNothingMapped), std::nullopt});
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& column = table[i];
    if (from[i]) {
      if (*from[i] >= sheet_columns) out.push_back(Refusal{std::string(kNoSuchFileColumn), column.name});
    } else if (!column.nullable && !column.has_default) {
      out.push_back(Refusal{std::string(kNeedsColumn), column.name});
    }
  }
  return out;
}

}  // namespace qv::transfer
