#include "qv/transfer/json.h"

#include <unordered_set>

#include "qv/core/json.h"

namespace qv::transfer {

std::size_t json_number_length(std::string_view t) {
  auto digit = [&](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (!digit(i)) return 0;
  if (t[i] == '0') ++i;
  else
    while (digit(i)) ++i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit(i)) return 0;
    while (digit(i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return 0;
    while (digit(i)) ++i;
  }
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] != ' ' && t[j] != '\t' && t[j] != '\n' && t[j] != '\r') return 0;
  return i;
}

std::vector<std::string> unique_json_keys(const std::vector<std::string>& names) {
  std::unordered_set<std::string> own(names.begin(), names.end());
  std::unordered_set<std::string> given;
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& n : names) {
    std::string key = n;
    if (given.count(key)) {
      for (std::uint64_t k = 2;; ++k) {
        key = n + "_" + std::to_string(k);
        if (!own.count(key) && !given.count(key)) break;
      }
    }
    given.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

Written JsonWriter::write_header(const std::vector<ColumnMeta>& columns, ByteSink& out) {
  std::vector<std::string> names;
  numbers_.clear();
  for (const auto& c : columns) {
    names.push_back(c.name);
    numbers_.push_back(c.class_ == ValueClass::Number);
  }
  keys_.clear();
  for (const auto& k : unique_json_keys(names)) {
    std::string s;
    write_json_string(k, s);
    keys_.push_back(std::move(s));
  }
  return out.write("[" + line_ending_);
}

Written JsonWriter::write_row(const Row& row, ByteSink& out) {
  line_.clear();
  if (wrote_row_) line_ += "," + line_ending_;
  wrote_row_ = true;
  line_ += '{';
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) line_ += ',';
    if (i < keys_.size()) line_ += keys_[i];
    else write_json_string(std::to_string(i), line_);
    line_ += ':';
    const auto& cell = row[i];
    if (!cell) {
      line_ += "null";
      continue;
    }
    std::size_t n = 0;
    if (i < numbers_.size() && numbers_[i]) n = json_number_length(*cell);
    if (n) line_.append(*cell, 0, n);
    else write_json_string(*cell, line_);
  }
  line_ += '}';
  return out.write(line_);
}

Written JsonWriter::finish(ByteSink& out) { return out.write(line_ending_ + "]" + line_ending_); }

}  // namespace qv::transfer
