#include "qv/transfer/insert.h"

#include "decimal_text.h"
#include "qv/core/debug_quote.h"
#include "messages.h"

namespace qv::transfer {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_hex(std::string_view s) {
  for (char c : s)
    if (!is_hex(c)) return false;
  return true;
}

void append_doubled(std::string& out, std::string_view text, char twice) {
  for (char c : text) {
    if (c == twice) out += c;
    out += c;
  }
}

}  // namespace

Written append_literal(std::string& out, std::string_view text, LiteralKind kind) {
  // A zero byte has a written form only where the server reads escapes or
  // joins texts (MariaDB's \0, SQLite's char(0)); a server that holds none
  // (PostgreSQL) or reads none is refused the value.
  if (kind != LiteralKind::BackslashHex && kind != LiteralKind::PlainHex && kind != LiteralKind::BackslashText &&
      kind != LiteralKind::CharCodeText && text.find('\0') != std::string_view::npos)
    return invalid_data(std::string(msg::zero_byte));
  switch (kind) {
    case LiteralKind::EscapeText:
      if (text.find('\\') != std::string_view::npos) {
        std::string once;
        append_doubled(once, text, '\\');
        out += "E'";
        append_doubled(out, once, '\'');
      } else {
        out += '\'';
        append_doubled(out, text, '\'');
      }
      out += '\'';
      return {};
    case LiteralKind::PlainText:
      out += '\'';
      append_doubled(out, text, '\'');
      out += '\'';
      return {};
    case LiteralKind::BackslashText: {
      // Line breaks as their escapes: a client reading the script line by
      // line takes a raw CR LF for a line end and gives back LF alone.
      out += '\'';
      for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "''";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else out += c;
      }
      out += '\'';
      return {};
    }
    case LiteralKind::CharCodeText:
      // A client that reads a script line by line (sqlite3) drops the CR
      // of every CR LF; as char(13) it is no part of a line end.
      out += '\'';
      for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\r') out += "' || char(13) || '";
        else if (c == '\0') out += "' || char(0) || '";
        else out += c;
      }
      out += '\'';
      return {};
    case LiteralKind::NationalText:
      out += "N'";
      append_doubled(out, text, '\'');
      out += '\'';
      return {};
    case LiteralKind::BareNumber: {
      if (text == "inf") {
        out += "9e999";
        return {};
      }
      if (text == "-inf") {
        out += "-9e999";
        return {};
      }
      bool chars_ok = !text.empty();
      for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) chars_ok = false;
      if (!chars_ok || !is_decimal_number(text)) return invalid_data(std::string(msg::not_a_number));
      out += text;
      return {};
    }
    case LiteralKind::BackslashHex:
      if (text.size() < 2 || text.size() % 2 != 0 || text[0] != '\\' || text[1] != 'x' || !all_hex(text.substr(2)))
        return invalid_data(std::string(msg::not_backslash_hex));
      out += "x'";
      out += text.substr(2);
      out += '\'';
      return {};
    case LiteralKind::PlainHex:
      if (text.size() % 2 != 0 || !all_hex(text)) return invalid_data(std::string(msg::not_hex));
      out += "0x";
      out += text;
      return {};
    case LiteralKind::BareToken: {
      bool ok = !text.empty();
      for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.' || c == ':'))
          ok = false;
      if (!ok) return invalid_data(msg::not_a_token(qv::text::debug_quote(text)));
      out += text;
      return {};
    }
    case LiteralKind::Expression:
      if (text.empty()) return invalid_data(std::string(msg::empty_expression));
      out += text;
      return {};
  }
  return invalid_data(std::string(msg::not_a_number));
}

std::string terminate_statements(const std::vector<std::string>& statements, std::string_view line_ending) {
  std::string out;
  for (const auto& s : statements) {
    out += s;
    out += ';';
    out += line_ending;
  }
  return out;
}

qv::Result<std::span<const Cell>, OutputError> split_dump_row(const Row& row, std::vector<LiteralKind>& kinds) {
  if (row.empty()) return qv::err(OutputError{OutputErrorKind::InvalidData, std::string(msg::no_marker)});
  const auto& marker = row.back();
  if (!marker) return qv::err(OutputError{OutputErrorKind::InvalidData, std::string(msg::null_marker)});
  kinds.clear();
  const std::string& m = *marker;
  for (std::size_t i = 0; i < m.size();) {
    auto b = static_cast<unsigned char>(m[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    LiteralKind k = LiteralKind::PlainText;
    if (len == 1) switch (m[i]) {
        case 'b': k = LiteralKind::BackslashHex; break;
        case 'c': k = LiteralKind::CharCodeText; break;
        case 'e': k = LiteralKind::BackslashText; break;
        case 'i':
        case 'r': k = LiteralKind::BareNumber; break;
        case 'k': k = LiteralKind::BareToken; break;
        case 'u': k = LiteralKind::NationalText; break;
        case 'x': k = LiteralKind::PlainHex; break;
        default: break;
      }
    kinds.push_back(k);
    i += len;
  }
  std::size_t values = row.size() - 1;
  if (kinds.size() != values)
    return qv::err(OutputError{OutputErrorKind::InvalidData, msg::marker_width(values, kinds.size())});
  return std::span<const Cell>(row.data(), values);
}

InsertWriter::InsertWriter(std::string_view relation, const std::vector<std::string>& columns,
                           std::vector<std::string> preamble, LiteralKind kind, std::string line_ending,
                           std::uint32_t rows_per_statement, std::string_view before_values)
    : preamble_(std::move(preamble)),
      column_count_(columns.size()),
      rows_per_statement_(rows_per_statement ? rows_per_statement : 1),
      line_ending_(std::move(line_ending)),
      kind_(kind) {
  head_ = "insert into ";
  head_ += relation;
  head_ += " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) head_ += ", ";
    head_ += columns[i];
  }
  head_ += ")";
  if (!before_values.empty()) {
    head_ += " ";
    head_ += before_values;
  }
  head_ += " values" + line_ending_;
}

Written InsertWriter::write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) {
  if (binary_literal_ && !marked_rows_ && columns.size() == column_count_) {
    bool any = false;
    for (const auto& c : columns) {
      binary_.push_back(c.class_ == ValueClass::Binary);
      column_kinds_.push_back(binary_.back() ? *binary_literal_ : kind_);
      any = any || binary_.back();
    }
    if (!any) {
      binary_.clear();
      column_kinds_.clear();
    }
  }
  if (preamble_.empty()) return {};
  return out.write(terminate_statements(preamble_, line_ending_));
}

Written InsertWriter::write_row(const Row& row, ByteSink& out) {
  if (marked_rows_) {
    auto values = split_dump_row(row, row_kinds_);
    if (!values) return qv::err(values.error());
    return write_insert_row(*values, &row_kinds_, out);
  }
  if (column_kinds_.empty() || row.size() != column_kinds_.size()) return write_insert_row(row, nullptr, out);
  // Drivers show binary values as hexadecimal, some with "\x" in front and
  // some without: each written as "\x" and its digits, in the binary kind.
  written_ = row;
  for (std::size_t i = 0; i < written_.size(); ++i)
    if (binary_[i] && written_[i] && !written_[i]->starts_with("\\x")) written_[i]->insert(0, "\\x");
  return write_insert_row(written_, &column_kinds_, out);
}

Written InsertWriter::write_insert_row(std::span<const Cell> row, const std::vector<LiteralKind>* kinds,
                                       ByteSink& out) {
  if (row.size() != column_count_) return invalid_data(msg::row_width(column_count_, row.size()));
  if (kinds && kinds->size() != row.size()) return invalid_data(std::string(msg::kinds_width));
  line_ = "  (";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) line_ += ", ";
    if (!row[i]) {
      line_ += "null";
      continue;
    }
    if (auto w = append_literal(line_, *row[i], kinds ? (*kinds)[i] : kind_); !w) return w;
  }
  line_ += ')';
  if (open_rows_ > 0 && open_bytes_ + 1 + line_ending_.size() + line_.size() + 1 > kStatementBytes) {
    open_rows_ = 0;
    if (auto w = out.write(";" + line_ending_); !w) return w;
  }
  if (open_rows_ == 0) {
    if (auto w = out.write(head_); !w) return w;
    open_bytes_ = head_.size();
  } else {
    if (auto w = out.write("," + line_ending_); !w) return w;
    open_bytes_ += 1 + line_ending_.size();
  }
  if (auto w = out.write(line_); !w) return w;
  open_bytes_ += line_.size();
  if (++open_rows_ == rows_per_statement_) {
    open_rows_ = 0;
    return out.write(";" + line_ending_);
  }
  return {};
}

Written InsertWriter::finish(ByteSink& out) {
  if (open_rows_ == 0) return {};
  open_rows_ = 0;
  return out.write(";" + line_ending_);
}

}  // namespace qv::transfer
