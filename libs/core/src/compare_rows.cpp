#include "qv/core/compare_rows.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "qv/core/probe.h"
#include "qv/core/text_util.h"

namespace qv {

namespace {

using Key = std::vector<std::string>;

// One row of one side, seen through its key columns. The index holds these
// rather than copies of the key texts, so a reading's keys cost no memory
// of their own; a key is written out only for a row that is answered.
struct KeyedRow {
  const RowSet* set;
  const std::vector<std::size_t>* idx;
  std::size_t row;
  std::size_t hash = 0;  // of the key, worked out once: the index asks for it again and again
};

const std::optional<std::string>* cell(const RowSet& s, std::size_t row, std::size_t col) {
  const auto& r = s.rows[row];
  return col < r.size() ? &r[col] : nullptr;
}

// A key part as it is matched: a null cell, or one beyond the row's end,
// is the empty text.
std::string_view key_part(const KeyedRow& k, std::size_t part) {
  const auto* c = cell(*k.set, k.row, (*k.idx)[part]);
  return c && *c ? std::string_view(**c) : std::string_view();
}

std::size_t key_hash(const KeyedRow& k) {
  std::size_t h = k.idx->size();
  for (std::size_t i = 0; i < k.idx->size(); ++i)
    h ^= std::hash<std::string_view>{}(key_part(k, i)) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

KeyedRow keyed(const RowSet& s, const std::vector<std::size_t>& idx, std::size_t row) {
  KeyedRow k{&s, &idx, row};
  k.hash = key_hash(k);
  return k;
}

struct KeyHash {
  std::size_t operator()(const KeyedRow& k) const noexcept { return k.hash; }
};
struct KeyEqual {
  bool operator()(const KeyedRow& a, const KeyedRow& b) const noexcept {
    if (a.hash != b.hash || a.idx->size() != b.idx->size()) return false;
    for (std::size_t i = 0; i < a.idx->size(); ++i)
      if (key_part(a, i) != key_part(b, i)) return false;
    return true;
  }
};

using KeyIndex = std::unordered_set<KeyedRow, KeyHash, KeyEqual>;

std::optional<std::size_t> column_index(const std::vector<std::string>& columns, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

Key key_of(const KeyedRow& k) {
  Key out;
  out.reserve(k.idx->size());
  for (std::size_t i = 0; i < k.idx->size(); ++i) out.emplace_back(key_part(k, i));
  return out;
}

// One side's keys, each hashed once: the index holds them, and the pass
// that matches the rows against the other side reads them back by row.
struct SideKeys {
  KeyIndex index;
  std::vector<std::size_t> hashes;  // by row
  KeyedRow row(const RowSet& s, const std::vector<std::size_t>& idx, std::size_t r) const {
    return KeyedRow{&s, &idx, r, hashes[r]};
  }
};

// Indexes the keys of one side in row order; the first key equal to an
// earlier one is the duplicate reported.
std::optional<RowMatchProblem> build_keys(const RowSet& s, const std::vector<std::size_t>& idx, Side side,
                                          SideKeys& keys) {
  keys.index.reserve(s.rows.size());
  keys.hashes.reserve(s.rows.size());
  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    KeyedRow k = keyed(s, idx, r);
    keys.hashes.push_back(k.hash);
    if (!keys.index.insert(k).second) return RowMatchProblem{RowMatchProblem::DuplicateKey{side, key_of(k)}};
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<RowDifference>, RowMatchProblem> compare_row_sets(const RowSet& left, const RowSet& right,
                                                                     const std::vector<std::string>& key) {
  if (key.empty()) return err(RowMatchProblem{RowMatchProblem::NoKey{}});
  std::vector<std::size_t> lkey, rkey;
  for (const auto& name : key) {
    auto i = column_index(left.columns, name);
    if (!i) return err(RowMatchProblem{RowMatchProblem::MissingKeyColumn{Side::Left, name}});
    lkey.push_back(*i);
  }
  for (const auto& name : key) {
    auto i = column_index(right.columns, name);
    if (!i) return err(RowMatchProblem{RowMatchProblem::MissingKeyColumn{Side::Right, name}});
    rkey.push_back(*i);
  }
  struct Pair {
    const std::string* name;
    std::size_t l, r;
  };
  std::vector<Pair> compared;
  for (std::size_t i = 0; i < left.columns.size(); ++i) {
    const auto& name = left.columns[i];
    bool is_key = false;
    for (const auto& k : key) is_key = is_key || k == name;
    if (is_key) continue;
    if (auto j = column_index(right.columns, name)) compared.push_back(Pair{&name, i, *j});
  }
  if (compared.empty()) return err(RowMatchProblem{RowMatchProblem::NothingOutsideKey{}});

  SideKeys lkeys, rkeys;
  if (auto p = build_keys(left, lkey, Side::Left, lkeys)) return err(std::move(*p));
  if (auto p = build_keys(right, rkey, Side::Right, rkeys)) return err(std::move(*p));

  static const std::optional<std::string> kMissing;
  std::vector<RowDifference> out;
  for (std::size_t r = 0; r < left.rows.size(); ++r) {
    const KeyedRow lk = lkeys.row(left, lkey, r);
    auto it = rkeys.index.find(lk);
    if (it == rkeys.index.end()) {
      out.push_back(RowDifference{RowDifference::RowOnly{Side::Left, key_of(lk)}});
      continue;
    }
    for (const auto& p : compared) {
      const auto* a = cell(left, r, p.l);
      const auto* b = cell(right, it->row, p.r);
      const auto& av = a ? *a : kMissing;
      const auto& bv = b ? *b : kMissing;
      if (av != bv) out.push_back(RowDifference{RowDifference::CellDiffers{key_of(lk), *p.name, av, bv}});
    }
  }
  for (std::size_t r = 0; r < right.rows.size(); ++r) {
    const KeyedRow rk = rkeys.row(right, rkey, r);
    if (!lkeys.index.contains(rk)) out.push_back(RowDifference{RowDifference::RowOnly{Side::Right, key_of(rk)}});
  }
  return out;
}

std::string describe_row_match_problem(const RowMatchProblem& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RowMatchProblem::NoKey>) {
          return "this relation has no key, so its rows cannot be told from one another";
        } else if constexpr (std::is_same_v<T, RowMatchProblem::MissingKeyColumn>) {
          return "`" + v.column + "` identifies a row on one side and the other has no such column";
        } else if constexpr (std::is_same_v<T, RowMatchProblem::DuplicateKey>) {
          std::string joined;
          for (std::size_t i = 0; i < v.key.size(); ++i) joined += (i ? ", " : "") + v.key[i];
          return "two rows share the key `" + joined + "`, so neither can be matched against the other side";
        } else {
          return "these two relations share nothing outside the key, so no row could differ";
        }
      },
      p.value);
}

namespace {

char32_t lower_scalar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c == 0x130) return 'i';
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x460 && c <= 0x4FF && c != 0x482 && !(c >= 0x483 && c <= 0x489) && c != 0x4C0) {
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  return c;
}

}  // namespace

std::string lower_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) text::append_utf8(out, lower_scalar(text::next_scalar(s, i)));
  return out;
}

ColumnMatch match_column_name(const std::vector<std::string>& names, std::string_view wanted) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (lower_name(names[i]) != wanted) continue;
    if (first) return ColumnMatch{ColumnMatch::Several{names[i]}};
    first = i;
  }
  if (!first) return ColumnMatch{ColumnMatch::None{}};
  return ColumnMatch{ColumnMatch::Single{*first}};
}

namespace {

std::optional<RowSet> row_set_of(const Json* j) {
  if (!j || !j->is_object()) return std::nullopt;
  RowSet s;
  const Json* cols = j->find("columns");
  const Json* rows = j->find("rows");
  if (!cols || !cols->is_array() || !rows || !rows->is_array()) return std::nullopt;
  for (const auto& c : cols->as_array()) {
    if (!c.is_string()) return std::nullopt;
    s.columns.push_back(c.as_string());
  }
  for (const auto& r : rows->as_array()) {
    if (!r.is_array()) return std::nullopt;
    std::vector<std::optional<std::string>> row;
    for (const auto& c : r.as_array()) {
      if (c.is_null()) row.emplace_back();
      else if (c.is_string()) row.emplace_back(c.as_string());
      else return std::nullopt;
    }
    s.rows.push_back(std::move(row));
  }
  return s;
}

const bool probe_compare = probe::add(
    "compare-rows",
    "read {\"left\":{columns,rows},\"right\":{columns,rows},\"key\":[...]} on stdin, print the differences",
    [](const auto&) {
      std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      auto j = parse_json(in);
      std::optional<RowSet> l, r;
      std::vector<std::string> key;
      if (j && j->is_object()) {
        l = row_set_of(j->find("left"));
        r = row_set_of(j->find("right"));
        if (const Json* k = j->find("key"); k && k->is_array())
          for (const auto& e : k->as_array())
            if (e.is_string()) key.push_back(e.as_string());
      }
      if (!l || !r) {
        std::puts("expected left and right row sets and a key");
        return 2;
      }
      auto res = compare_row_sets(*l, *r, key);
      if (!res) {
        std::printf("refused: %s\n", describe_row_match_problem(res.error()).c_str());
        return 1;
      }
      std::printf("%s\n", to_json_text(*res).c_str());
      return 0;
    });

}  // namespace

}  // namespace qv
