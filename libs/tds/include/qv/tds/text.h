// Text: the encodings of collations, strict UTF-16, and the decoders and
// encoders of the code pages that varchar data travels in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/tds/error.h"

namespace qv::tds {

enum class TextEncoding : std::uint8_t {
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  ShiftJis,
  EucKr,
  Big5,
  Gb18030,
  Utf16Le,
};
// The WHATWG name ("windows-1252", "Shift_JIS").
const char* encoding_name(TextEncoding e);

// The encoding of a collation: by the sort id when it is not 0, else by the
// LCID (the low 16 bits of `info`).
Result<TextEncoding, TdsError> encoding_for_collation(std::uint32_t info, std::uint8_t sort_id);

// Decodes a whole buffer without byte-order-mark handling and without
// replacement; nothing when a sequence is malformed.
std::optional<std::string> decode_text(TextEncoding e, const std::uint8_t* p, std::size_t n);
// Encodes UTF-8 text with the encoding's output encoding (UTF-8 for
// UTF-16LE); nothing when a character cannot be represented.
std::optional<std::string> encode_text(TextEncoding e, std::string_view utf8);

// Strict UTF-16LE to UTF-8: nothing at the first unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(const std::uint8_t* p, std::size_t n);
bool utf16_units_to_utf8(const std::uint16_t* u, std::size_t n, std::string& out);
// The same as utf16le_to_utf8, appended to `out` (false, with `out` holding
// some of the text, for an odd length or an unpaired surrogate): a reader
// that keeps one text per column refills it without allocating.
bool append_utf16le_as_utf8(const std::uint8_t* p, std::size_t n, std::string& out);
// The same text in place of what `out` held: a text of ASCII units whose
// length is that of the text before is written over it with no fill.
bool assign_utf16le_as_utf8(const std::uint8_t* p, std::size_t n, std::string& out);
// UTF-8 to UTF-16 code units appended to `out` (little-endian bytes).
void append_utf16le(std::string_view utf8, std::vector<std::uint8_t>& out);
std::size_t utf16_unit_count(std::string_view utf8);

}  // namespace qv::tds
