#include "qv/core/compare_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "messages.h"
#include "qv/core/probe.h"
#include "qv/core/text_util.h"
#include "qv/core/unicode_case.h"

namespace qv {

namespace {

using Key = std::vector<std::string>;

std::optional<std::size_t> column_index(const std::vector<std::string>& columns, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

// A key's hash, part by part; a null part, or one beyond the row's end, is
// the empty text.
struct KeyHash {
  std::size_t h;
  explicit KeyHash(std::size_t parts) : h(parts) {}
  void add(std::string_view part) {
    h ^= std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
};

std::string_view right_part(const std::vector<std::optional<std::string>>& row, std::size_t column) {
  return column < row.size() && row[column] ? std::string_view(*row[column]) : std::string_view();
}

// A text as its side's canon reads it, or as it is.
std::string read_by(const std::vector<CellCanon>& canons, std::size_t column, std::string_view text) {
  if (column < canons.size() && canons[column]) return canons[column](text);
  return std::string(text);
}

}  // namespace

struct RowMatcher::State {
  RowStore left;
  std::vector<std::string> left_columns;
  std::vector<std::string> key;
  std::size_t most;

  std::vector<std::size_t> lkey, rkey;
  std::vector<CellCanon> lcanon, rcanon;
  bool canons = false;  // whether any column is read by a canon
  struct Pair {
    std::size_t l, r;
  };
  std::vector<Pair> compared;  // by left column, in left order
  bool right_known = false;
  std::optional<RowMatchProblem> problem;  // of the columns: no key, a missing key column, nothing outside it
  std::optional<RowMatchProblem> left_twice, right_twice;

  // The left keys: each row's hash, and an open table of rows (plus one; 0 is free).
  std::vector<std::size_t> hashes;
  std::vector<std::uint32_t> slots;
  std::vector<bool> matched;
  std::unordered_set<std::string> right_only_keys;

  struct CellDiffers {
    std::size_t row;
    RowDifference difference;
  };
  std::vector<CellDiffers> cells;
  std::size_t cell_count = 0;
  std::vector<RowDifference> right_only;
  std::size_t right_only_count = 0;

  std::string_view left_part(std::size_t row, std::size_t part) const { return left.text(row, lkey[part]); }
  // The parts as they are compared: each through its column's canon.
  std::string left_value(std::size_t row, std::size_t part) const {
    return read_by(lcanon, lkey[part], left_part(row, part));
  }
  std::string right_value(const std::vector<std::optional<std::string>>& row, std::size_t part) const {
    return read_by(rcanon, rkey[part], right_part(row, rkey[part]));
  }
  // A right key as one text, its parts each after its length, so that two
  // texts are equal exactly when the keys are.
  std::string packed_key(const std::vector<std::optional<std::string>>& row) const {
    std::string out;
    for (std::size_t p = 0; p < rkey.size(); ++p) {
      std::string part = right_value(row, p);
      const std::uint64_t n = part.size();
      out.append(reinterpret_cast<const char*>(&n), sizeof n);
      out.append(part);
    }
    return out;
  }

  Key left_key(std::size_t row) const {
    Key out;
    out.reserve(lkey.size());
    for (std::size_t i = 0; i < lkey.size(); ++i) out.emplace_back(left_part(row, i));
    return out;
  }

  // The left row whose key the right row holds, if any.
  std::optional<std::size_t> find(const std::vector<std::optional<std::string>>& row, std::size_t h) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h & mask; slots[i] != 0; i = (i + 1) & mask) {
      const std::size_t l = slots[i] - 1;
      if (hashes[l] != h) continue;
      bool same = true;
      for (std::size_t p = 0; same && p < lkey.size(); ++p)
        same = canons ? left_value(l, p) == right_value(row, p) : left_part(l, p) == right_part(row, rkey[p]);
      if (same) return l;
    }
    return std::nullopt;
  }

  // Indexes the left keys in row order; the first key equal to an earlier
  // one is the duplicate answered.
  void index_left() {
    const std::size_t n = left.size();
    std::size_t room = 16;
    while (room < 2 * n) room *= 2;
    slots.assign(room, 0);
    hashes.resize(n);
    matched.assign(n, false);
    const std::size_t mask = room - 1;
    for (std::size_t r = 0; r < n; ++r) {
      KeyHash h(lkey.size());
      for (std::size_t p = 0; p < lkey.size(); ++p) {
        if (canons) h.add(left_value(r, p));
        else h.add(left_part(r, p));
      }
      hashes[r] = h.h;
      std::size_t i = h.h & mask;
      bool twice = false;
      for (; slots[i] != 0; i = (i + 1) & mask) {
        const std::size_t l = slots[i] - 1;
        if (hashes[l] != h.h) continue;
        bool same = true;
        for (std::size_t p = 0; same && p < lkey.size(); ++p)
          same = canons ? left_value(l, p) == left_value(r, p) : left_part(l, p) == left_part(r, p);
        if (same) {
          twice = true;
          break;
        }
      }
      if (twice) {
        if (!left_twice) left_twice = RowMatchProblem{RowMatchProblem::DuplicateKey{Side::Left, left_key(r)}};
        continue;
      }
      slots[i] = static_cast<std::uint32_t>(r + 1);
    }
  }
};

RowMatcher::RowMatcher(RowStore left, std::vector<std::string> left_columns, std::vector<std::string> key,
                       std::size_t most)
    : s_(std::make_unique<State>()) {
  s_->left = std::move(left);
  s_->left_columns = std::move(left_columns);
  s_->key = std::move(key);
  s_->most = most;
  if (s_->key.empty()) {
    s_->problem = RowMatchProblem{RowMatchProblem::NoKey{}};
    return;
  }
  for (const auto& name : s_->key) {
    auto i = column_index(s_->left_columns, name);
    if (!i) {
      s_->problem = RowMatchProblem{RowMatchProblem::MissingKeyColumn{Side::Left, name}};
      return;
    }
    s_->lkey.push_back(*i);
  }
}

void RowMatcher::compare_by(std::vector<CellCanon> left, std::vector<CellCanon> right) {
  State& s = *s_;
  s.lcanon = std::move(left);
  s.rcanon = std::move(right);
  s.canons = false;
  for (const auto* list : {&s.lcanon, &s.rcanon})
    for (const auto& f : *list) s.canons = s.canons || static_cast<bool>(f);
}

RowMatcher::RowMatcher(RowMatcher&&) noexcept = default;
RowMatcher& RowMatcher::operator=(RowMatcher&&) noexcept = default;
RowMatcher::~RowMatcher() = default;

void RowMatcher::right_columns(std::vector<std::string> columns) {
  State& s = *s_;
  s.right_known = true;
  if (s.problem) return;
  for (const auto& name : s.key) {
    auto i = column_index(columns, name);
    if (!i) {
      s.problem = RowMatchProblem{RowMatchProblem::MissingKeyColumn{Side::Right, name}};
      return;
    }
    s.rkey.push_back(*i);
  }
  for (std::size_t i = 0; i < s.left_columns.size(); ++i) {
    const auto& name = s.left_columns[i];
    if (std::find(s.key.begin(), s.key.end(), name) != s.key.end()) continue;
    if (auto j = column_index(columns, name)) s.compared.push_back(State::Pair{i, *j});
  }
  if (s.compared.empty()) s.problem = RowMatchProblem{RowMatchProblem::NothingOutsideKey{}};
  // The left keys are indexed once the canons they are read by are known.
  if (!s.problem) s.index_left();
}

void RowMatcher::right_row(const std::vector<std::optional<std::string>>& row) {
  State& s = *s_;
  // Once the answer is a problem, the rows change nothing.
  if (!s.right_known || s.problem || s.left_twice || s.right_twice) return;
  KeyHash h(s.rkey.size());
  for (std::size_t p = 0; p < s.rkey.size(); ++p) {
    if (s.canons) h.add(s.right_value(row, p));
    else h.add(right_part(row, s.rkey[p]));
  }
  auto l = s.find(row, h.h);
  if (!l) {
    if (!s.right_only_keys.insert(s.packed_key(row)).second) {
      Key key;
      for (std::size_t k : s.rkey) key.emplace_back(right_part(row, k));
      s.right_twice = RowMatchProblem{RowMatchProblem::DuplicateKey{Side::Right, std::move(key)}};
      return;
    }
    if (++s.right_only_count <= s.most) {
      Key key;
      for (std::size_t k : s.rkey) key.emplace_back(right_part(row, k));
      s.right_only.push_back(RowDifference{RowDifference::RowOnly{Side::Right, std::move(key)}});
    }
    return;
  }
  if (s.matched[*l]) {
    // A second right row with the key of one already matched.
    s.right_twice = RowMatchProblem{RowMatchProblem::DuplicateKey{Side::Right, s.left_key(*l)}};
    return;
  }
  s.matched[*l] = true;
  for (const auto& p : s.compared) {
    const bool ln = !s.left.has_text(*l, p.l);
    const bool rn = !(p.r < row.size() && row[p.r]);
    if (ln && rn) continue;
    if (!ln && !rn &&
        (s.canons ? read_by(s.lcanon, p.l, s.left.text(*l, p.l)) == read_by(s.rcanon, p.r, *row[p.r])
                  : s.left.text(*l, p.l) == *row[p.r]))
      continue;
    if (++s.cell_count > s.most) continue;
    s.cells.push_back(State::CellDiffers{
        *l, RowDifference{RowDifference::CellDiffers{s.left_key(*l), s.left_columns[p.l], s.left.value(*l, p.l),
                                                     rn ? std::nullopt : row[p.r]}}});
  }
}

Result<MatchedRows, RowMatchProblem> RowMatcher::finish() {
  if (!s_->right_known) right_columns({});
  State& s = *s_;
  if (s.problem) return err(std::move(*s.problem));
  if (s.left_twice) return err(std::move(*s.left_twice));
  if (s.right_twice) return err(std::move(*s.right_twice));
  std::size_t left_only = 0;
  for (bool m : s.matched) left_only += m ? 0 : 1;
  MatchedRows out;
  out.count = s.cell_count + left_only + s.right_only_count;
  if (out.count > s.most) return out;
  // The left side's entries in left row order, each row's cells in the
  // order they were found (the left's column order); then the right's.
  std::stable_sort(s.cells.begin(), s.cells.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  out.differences.reserve(out.count);
  auto cell = s.cells.begin();
  for (std::size_t r = 0; r < s.left.size(); ++r) {
    if (!s.matched[r]) {
      out.differences.push_back(RowDifference{RowDifference::RowOnly{Side::Left, s.left_key(r)}});
      continue;
    }
    for (; cell != s.cells.end() && cell->row == r; ++cell) out.differences.push_back(std::move(cell->difference));
  }
  for (auto& d : s.right_only) out.differences.push_back(std::move(d));
  return out;
}

Result<std::vector<RowDifference>, RowMatchProblem> compare_row_sets(const RowSet& left, const RowSet& right,
                                                                     const std::vector<std::string>& key) {
  RowStore store;
  for (const auto& row : left.rows) store.add(row);
  RowMatcher matcher(std::move(store), left.columns, key);
  matcher.right_columns(right.columns);
  for (const auto& row : right.rows) matcher.right_row(row);
  auto matched = matcher.finish();
  if (!matched) return err(std::move(matched.error()));
  return std::move(matched->differences);
}

std::string describe_row_match_problem(const RowMatchProblem& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RowMatchProblem::NoKey>) {
          return std::string(core::msg::kNoKey);
        } else if constexpr (std::is_same_v<T, RowMatchProblem::MissingKeyColumn>) {
          return core::msg::missing_key_column(v.column);
        } else if constexpr (std::is_same_v<T, RowMatchProblem::DuplicateKey>) {
          std::string joined;
          for (std::size_t i = 0; i < v.key.size(); ++i) joined += (i ? ", " : "") + v.key[i];
          return core::msg::duplicate_key(joined);
        } else {
          return std::string(core::msg::kNothingToCompare);
        }
      },
      p.value);
}

std::string lower_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) text::append_utf8(out, text::name_lower_scalar(text::next_scalar(s, i)));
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

const bool probe_compare =
    probe::add("compare-rows",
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
