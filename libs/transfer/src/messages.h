// Every sentence the export writers and the connection list readers say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::transfer::msg {

inline constexpr std::string_view delimiter_one_byte = "a delimiter has to be exactly one byte";
inline constexpr std::string_view delimiter_breaks = "a quote or a line ending cannot be a delimiter";
inline constexpr std::string_view no_rows_per_batch = "a batch of no rows writes nothing";
inline constexpr std::string_view bom_only_csv = "a byte order mark belongs at the front of a CSV and nowhere else";

inline constexpr std::string_view zero_byte =
    "a value holds a zero byte, which ends an SQL statement rather than sitting inside one";
inline constexpr std::string_view not_a_number = "a value the driver called a number is not one";
inline constexpr std::string_view not_backslash_hex = "a value the driver called binary is not \\x and hexadecimal";
inline constexpr std::string_view not_hex = "a value the driver called binary is not hexadecimal";
inline constexpr std::string_view kinds_width = "the literal kinds and the values of this row are not the same width";
inline constexpr std::string_view no_marker = "a dump row carries no marker column at all";
inline constexpr std::string_view null_marker = "the marker column of a dump row is null";
inline constexpr std::string_view empty_expression = "a value the driver built as an expression is empty";
inline constexpr std::string_view expression_outside =
    "a relation of this dump names an expression column past its last column";

inline std::string not_a_token(std::string_view debug_form) {
  return "a column marked as an unquoted token holds " + std::string(debug_form) +
         ", which is not one -- writing it would put a second statement in the file";
}
inline std::string row_width(std::size_t columns, std::size_t values) {
  return "this INSERT script names " + std::to_string(columns) + " columns and the row carries " +
         std::to_string(values) + " values";
}
inline std::string marker_width(std::size_t values, std::size_t letters) {
  return "this dump row carries " + std::to_string(values) + " values and a marker for " + std::to_string(letters);
}

inline constexpr std::string_view sheet_rows =
    "an XLSX sheet holds 1,048,576 rows and this result needs more -- CSV has no such limit";
inline constexpr std::string_view sheet_columns = "a sheet has no column that far out";
inline constexpr std::string_view sheet_out_of_range =
    "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
inline constexpr std::string_view sheet_temporary_file =
    "the spreadsheet could not make the temporary file its rows go through: ";
inline std::string cell_too_long(std::string_view place) {
  return "an XLSX cell holds 32,767 characters and " + std::string(place) + " has more -- CSV keeps it whole";
}
inline std::string cell_zero_byte(std::string_view place) {
  return std::string(place) + " holds a zero byte, which an XLSX cell cannot carry -- CSV keeps it whole";
}
inline std::string column_name_place(std::size_t column) { return "the name of column " + std::to_string(column); }
inline std::string value_place(std::uint64_t row, std::size_t column) {
  return "the value in row " + std::to_string(row) + ", column " + std::to_string(column);
}

// A copy of one relation's rows into another.
inline constexpr std::string_view copy_not_one_relation =
    "a copy goes from one relation into one relation, and this names more than one";
inline constexpr std::string_view copy_nothing_shared =
    "these two relations share no column, so there is nothing to copy";
inline constexpr std::string_view copy_too_large =
    "this relation holds more than a copy can keep in memory; nothing was written";
inline std::string copy_ambiguous_column(std::string_view name) {
  return "`" + std::string(name) + "` answers to more than one column here, so a copy would have to guess which";
}

// A copy between two kinds of database, for a value that cannot cross.
inline std::string copy_binary_not_taken(std::string_view column) {
  return "`" + std::string(column) +
         "` holds binary values, and a copy cannot write binary values into this kind of database; nothing was "
         "written";
}
inline std::string copy_row(std::uint64_t number) { return "row " + std::to_string(number) + ": "; }
inline std::string copy_value_not_read(std::uint64_t row, std::string_view column, std::string_view value,
                                       std::string_view what) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) + ", which is not " +
         std::string(what) + " as its driver writes one; nothing was written";
}
inline std::string copy_moment_not_placed(std::uint64_t row, std::string_view column, std::string_view value) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) +
         ", a moment that this kind of database can only take in UTC without its offset, and this one cannot be "
         "written so; nothing was written";
}
inline std::string moment_unplaced(std::uint64_t row, std::string_view column, std::string_view value,
                                   std::string_view type, std::string_view why) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) +
         ", a moment with a zone, which this column (" + std::string(type) +
         ") keeps as its clock in UTC, and the database cannot place it there (" + std::string(why) +
         "); nothing was written";
}
inline std::string load_not_a_truth_value(std::uint64_t row, std::string_view column, std::string_view value) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) +
         ", which is not a truth value; nothing was written";
}
inline std::string copy_era_not_kept(std::uint64_t row, std::string_view column, std::string_view value) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) +
         ", a date before the common era, which this kind of database cannot keep; nothing was written";
}
inline std::string copy_value_unreadable(std::uint64_t row, std::string_view column, std::string_view value,
                                         std::string_view type) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) +
         ", written as the other kind of database writes it, which a column of type " + std::string(type) +
         " here cannot read (a text column would keep it as it is); nothing was written";
}
inline std::string copy_union_member_lost(std::uint64_t row, std::string_view column, std::string_view value,
                                          std::string_view type) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) +
         ", a value of a UNION whose text does not say which member it is of, which a column of type " +
         std::string(type) +
         " here would read as whichever member takes that text first (a text column would keep "
         "it as it is); nothing was written";
}
inline std::string copy_number_rounded(std::uint64_t row, std::string_view column, std::string_view value,
                                       std::string_view type, std::string_view kept) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) + ", which this column (" +
         std::string(type) + ") would keep as " + std::string(kept) + "; nothing was written";
}
inline std::string copy_text_cut(std::uint64_t row, std::string_view column, std::string_view value,
                                 std::size_t characters, std::string_view type, int length) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) + ", " +
         std::to_string(characters) + " characters, which this column (" + std::string(type) + ") would cut to " +
         std::to_string(length) + "; nothing was written";
}
inline std::string copy_moment_cut(std::uint64_t row, std::string_view column, std::string_view value,
                                   std::string_view type, bool time_of_day) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) + ", whose " +
         (time_of_day ? "time of day" : "fraction of a second") + " this column (" + std::string(type) + ") would " +
         (time_of_day ? "drop" : "lose") + "; nothing was written";
}
inline std::string copy_number_too_large(std::uint64_t row, std::string_view column, std::string_view value,
                                         std::string_view type) {
  return copy_row(row) + "`" + std::string(column) + "` holds " + std::string(value) +
         ", which has more digits than this column (" + std::string(type) + ") keeps; nothing was written";
}

// The connection list readers' failures.
inline std::string not_json_at(std::uint64_t line, std::uint64_t column) {
  return "this file is not JSON, at line " + std::to_string(line) + " column " + std::to_string(column);
}
inline constexpr std::string_view not_tableplus_list = "this file is JSON, but not a list of TablePlus connections";
inline std::string not_xml_at(std::size_t offset) {
  return "this file is not well-formed XML, at byte " + std::to_string(offset);
}
inline constexpr std::string_view no_jump_host_element =
    "the file beside this one holds no element at all, so it is not a list of jump hosts";
inline constexpr std::string_view no_connections =
    "this file holds no connections, or its format is not the one this build reads";

inline std::string not_whole_number(std::size_t column, std::string_view field) {
  return "column " + std::to_string(column) + ": " + std::string(field) + " is not a whole number";
}
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

}  // namespace qv::transfer::msg
