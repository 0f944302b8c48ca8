// The bytes of a script file turned into editor text, with the two facts
// needed to write it back byte for byte: the byte-order mark and the endings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/describe.h"
#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv {

enum class Endings : std::uint8_t { Lf, Crlf, Mixed };

struct ScriptText {
  std::string text;
  bool bom = false;
  Endings endings = Endings::Lf;
  friend bool operator==(const ScriptText&, const ScriptText&) = default;
};

// UTF-8 only, with an optional leading mark. Crlf text comes back with line
// feeds only; Lf and Mixed text exactly as stored. Bytes that are not UTF-8
// are refused with Internal "that file is not text this application can
// read: " and `not_utf8_reason`; nothing is decoded partly.
Result<ScriptText, AppError> decode_script_text(std::string_view bytes);

// The 1-based line of the first byte of `bytes` that is not UTF-8; none when
// every one is.
std::optional<std::uint64_t> line_not_utf8(std::string_view bytes);
// Why such bytes are not taken, naming that line, and how a dump of binary
// columns is made so that it restores: the tail of the sentences that refuse
// a script file and a statement text.
std::string not_utf8_reason(std::uint64_t line);

}  // namespace qv

QV_ENUM(qv::Endings, "quorvantel_core::script_text", "The endings a file actually used.",
        QV_V(Lf, "Single line feeds, or no line break at all."),
        QV_V(Crlf, "Carriage return and line feed, every one."), QV_V(Mixed, "Anything else; left as it is."));
QV_RECORD(qv::ScriptText, "quorvantel_core::script_text", "A file read into the editor, with the two facts needed to write it back as it was.",
          QV_F(text, "The decoded text without the mark."), QV_F(bom, "Whether the file began with a byte-order mark."),
          QV_F(endings, "The line endings the file used."));
