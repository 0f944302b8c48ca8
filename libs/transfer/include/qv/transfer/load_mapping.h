// The matching half of the load library: what the server says about each
// column of the target table (ColumnShape), which file column fills each
// table column (Mapping, with Blanks), the guess of a mapping from names,
// and every reason a load cannot start (Refusal).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

enum class Blanks : std::uint8_t { Null, Empty };

struct ColumnShape {
  std::string name;
  std::string type_name;
  bool nullable = true;
  bool has_default = false;
  friend bool operator==(const ColumnShape&, const ColumnShape&) = default;
};

struct Mapping {
  std::vector<std::optional<std::uint32_t>> from;
  Blanks blanks = Blanks::Null;
  friend bool operator==(const Mapping&, const Mapping&) = default;
};

struct Refusal {
  std::string key;
  std::optional<std::string> column;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace qv

namespace qv::transfer {

inline constexpr std::string_view kStaleMapping = "load.staleMapping";
inline constexpr std::string_view kNoRows = "load.noRows";
inline constexpr std::string_view kNothingMapped = "load.nothingMapped";
inline constexpr std::string_view kNoSuchFileColumn = "load.noSuchFileColumn";
inline constexpr std::string_view kNeedsColumn = "load.needsColumn";

// The key two column names are matched by: only the letters and digits of
// the name (Unicode's Alphabetic property and the numeric categories), each
// replaced by its full lower-case mapping. No folding beyond that: sharp s
// stays apart from "ss", and accents stay.
std::string column_match_key(std::string_view name);

// One entry per table column: the first file column whose key equals the
// table column's, or none. Blanks load as NULL until the person says else.
Mapping guess_mapping(std::span<const std::string_view> file_columns, const std::vector<ColumnShape>& table);
Mapping guess_mapping(const std::vector<std::string>& file_columns, const std::vector<ColumnShape>& table);

// The positions of the entries that name a file column, ascending: the
// table columns a load inserts into.
std::vector<std::size_t> mapped_positions(const std::vector<std::optional<std::uint32_t>>& from);

// Every reason the mapping cannot load, in order; empty when it can. Only
// whether the sheet has rows matters, not how many.
std::vector<Refusal> list_load_refusals(std::size_t sheet_columns, std::size_t sheet_rows,
                                        const std::vector<ColumnShape>& table,
                                        const std::vector<std::optional<std::uint32_t>>& from);

}  // namespace qv::transfer

QV_ENUM(qv::Blanks, "quorvantel_load::mapping",
        "What an empty field of the file becomes. Asked and never assumed: NULL is what a person almost always "
        "means, but a textual NOT NULL column takes the empty text and refuses the null.",
        QV_V(Null, ""), QV_V(Empty, ""));

QV_RECORD_OPTS(qv::ColumnShape, "quorvantel_load::mapping",
               "What the server says about one column of the target table.", qv::desc::opts().positional(),
               QV_F(name, ""), QV_F(type_name, ""), QV_F(nullable, ""), QV_F(has_default, ""));

QV_RECORD_OPTS(qv::Mapping, "quorvantel_load::mapping",
               "Which file column fills each table column, and what an empty field is. One entry per table "
               "column, because the dialog is drawn as a row per table column with a file column chosen beside "
               "it; one file column may fill two table columns.",
               qv::desc::opts().positional(),
               QV_F(from, "For each table column in the table's order, the 0-based position of the file column "
                          "that fills it, or null for a column the file has nothing for."),
               QV_F(blanks, ""));

QV_RECORD_OPTS(qv::Refusal, "quorvantel_load::mapping",
               "One reason a load cannot start. A key and never a sentence, since the words live in the interface's dictionaries.",
               qv::desc::opts().positional(), QV_F(key, ""),
               QV_F(column, "The table column the reason is about, so the interface points at that row rather "
                            "than at the dialog; null for a reason about the load as a whole."));
