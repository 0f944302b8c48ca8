// Loads of rows in batches within one transaction.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <variant>

#include "connection.h"
#include "qv/driver/hex_text.h"
#include "qv/driver/load_rows.h"
#include "qv/driver/sql_names.h"
#include "qv/runtime/task.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {

std::string wrong_parameters(std::size_t got, std::size_t needed) {
  return "Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
         std::to_string(needed);
}

// The failure's own words for a load: SQLite's message, never reworded.
std::string own_words(const Failure& f) { return f.message; }

// A value a copy says is a number, as the number a column of no declared
// type keeps it as: an integer where it is a 64-bit one, a double where one
// holds it exactly; none where neither does (NaN, or more digits than a
// double keeps), and the text is kept as it is.
std::optional<std::variant<std::int64_t, double>> stored_number(std::string_view text, char letter) {
  std::int64_t n = 0;
  if (letter != 'r') {
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return n;
    if (letter == 'i') return std::nullopt;
  }
  std::string t(text);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size() || std::isnan(v)) return std::nullopt;
  // A real the source held is the double its text names; a number written
  // as decimal digits only where the double is that number.
  if (letter == 'd' && number_kept_otherwise(text, "NUMERIC")) return std::nullopt;
  return v;
}

// A number a copy carries written as an infinity or NaN ("Infinity",
// "-inf", "NaN": each kind spells them its own way), as that double. A
// column that reads numbers would keep such a text as a text, which sorts
// and sums as no number does.
std::optional<double> non_finite(std::string_view text) {
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  std::string word;
  for (char c : t) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

bool number_letter(char letter) { return letter == 'd' || letter == 'r'; }

// One batch: every cell bound to the batch's statement, which is stepped
// once and reset for the next batch of its size. A cell of a column
// declared binary that is written as "\x" and hexadecimal digits (how an
// export writes a blob, and how a copy carries one) is bound as the blob it
// stands for, and so is one a copy says held bytes; in a column of no
// declared type, which keeps the class it is given, a value a copy says is
// a number is bound as that number, and in a column that reads numbers an
// infinity a copy carries is bound as the infinite double. Any other text
// stays a text. The texts are bound in place: the rows outlive the step.
Result<void, Failure> bind_and_execute(sqlite3* db, sqlite3_stmt* s, std::span<const Row> rows,
                                       const std::vector<bool>& binary, const std::vector<bool>& as_given,
                                       const std::vector<bool>& reads_numbers, std::span<const std::string> stored_as) {
  auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(s));
  std::size_t given = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    const std::string* letters = r < stored_as.size() ? &stored_as[r] : nullptr;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const auto& cell = row[k];
      const char letter = letters && k < letters->size() ? (*letters)[k] : 0;
      ++given;
      if (given > needed) return err(Failure{-1, wrong_parameters(given, needed), true});
      int rc;
      std::optional<std::variant<std::int64_t, double>> number;
      if (cell && k < as_given.size() && as_given[k] && (letter == 'i' || letter == 'r' || letter == 'd'))
        number = stored_number(*cell, letter);
      else if (cell && k < reads_numbers.size() && reads_numbers[k] && number_letter(letter))
        if (auto v = non_finite(*cell); v && std::isinf(*v)) number = *v;
      if (!cell) {
        rc = sqlite3_bind_null(s, static_cast<int>(given));
      } else if (auto bytes =
                     (k < binary.size() && binary[k]) || letter == 'b' ? bytes_of_hex(*cell, "\\x") : std::nullopt) {
        rc = sqlite3_bind_blob64(s, static_cast<int>(given), bytes->data(), bytes->size(), SQLITE_TRANSIENT);
      } else if (number && std::holds_alternative<std::int64_t>(*number)) {
        rc = sqlite3_bind_int64(s, static_cast<int>(given), std::get<std::int64_t>(*number));
      } else if (number) {
        rc = sqlite3_bind_double(s, static_cast<int>(given), std::get<double>(*number));
      } else {
        rc = sqlite3_bind_text64(s, static_cast<int>(given), cell->data(), cell->size(), SQLITE_STATIC, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) return err(failure_of(db, rc, true));
    }
  }
  if (given != needed) return err(Failure{-1, wrong_parameters(given, needed), true});
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return err(Failure{-1, "the insert answered rows", true});
  if (rc != SQLITE_DONE) return err(failure_of(db, rc, true));
  rc = sqlite3_reset(s);
  if (rc != SQLITE_OK) return err(failure_of(db, rc, true));
  return {};
}

// Per load column: its declared type, as the table declares it.
Result<std::vector<std::optional<std::string>>, AppError> declared_types(sqlite3* db, const TableLoadRequest& job) {
  std::vector<std::pair<std::string, std::optional<std::string>>> declared;
  auto r = each_row(db, "select name, type from pragma_table_xinfo(?1, ?2)", {job.table.value[1], job.table.value[0]},
                    [&](sqlite3_stmt* s) { declared.emplace_back(text_at(s, 0), opt_text_at(s, 1)); });
  if (!r) return err(app_error(r.error()));
  std::vector<std::optional<std::string>> out;
  for (const auto& c : job.columns) {
    std::optional<std::string> type;
    for (const auto& [name, t] : declared)
      if (name == c) type = t;
    out.push_back(type);
  }
  return out;
}

Result<LoadTotals, AppError> insert_batches(sqlite3* db, const TableLoadRequest& job) {
  std::string target = qualified_name(job.table.value[0], job.table.value[1]);
  auto types = declared_types(db, job);
  if (!types) return err(types.error());
  std::vector<bool> binary;
  std::vector<bool> as_given;
  for (const auto& t : *types) {
    binary.push_back(value_class_of_declared_type(t) == ValueClass::Binary);
    as_given.push_back(!t || t->find_first_not_of(" \t") == std::string::npos);
  }
  std::string column_list, group = "(";
  for (std::size_t i = 0; i < job.columns.size(); ++i) {
    if (i) {
      column_list += ", ";
      group += ", ";
    }
    column_list += quote_identifier(job.columns[i]);
    group += "?";
  }
  group += ")";
  if (auto b = exec(db, "begin"); !b) return err(AppError::internal(own_words(b.error())));
  LoadTotals totals;
  LoadRows source(job);
  const std::size_t batch = source.batch_rows();
  // Which columns a number could be kept otherwise in: the others are not
  // looked at cell by cell.
  std::vector<std::size_t> numeric;
  std::vector<bool> reads_numbers(types->size(), false);
  for (std::size_t c = 0; c < types->size(); ++c)
    if (!binary[c] && declared_type_reads_numbers((*types)[c])) {
      numeric.push_back(c);
      reads_numbers[c] = true;
    }
  auto statement_for = [&](std::size_t n) {
    std::string values;
    values.reserve(n * (group.size() + 2));
    for (std::size_t k = 0; k < n; ++k) {
      if (k) values += ", ";
      values += group;
    }
    return "insert into " + target + " (" + column_list + ") values " + values;
  };
  // Every full batch runs the same statement, prepared at the first and
  // reset after each; a shorter last batch has one of its own.
  std::optional<Stmt> full;
  std::size_t done = 0;
  for (auto rows = source.next(); !rows.empty(); rows = source.next()) {
    std::size_t n = rows.size();
    if (job.cancel.is_cancelled()) {
      (void)exec(db, "rollback");
      return err(AppError::cancelled());
    }
    // A number this table would keep as another number (a double of about
    // 16 digits in a column of numeric affinity) is refused before the
    // batch, so that nothing of the load stays; so is a NaN a copy carries,
    // which SQLite stores as NULL.
    for (std::size_t k = 0; k < n; ++k) {
      const std::string* letters = done + k < job.stored_as.size() ? &job.stored_as[done + k] : nullptr;
      for (std::size_t c : numeric) {
        if (c >= rows[k].size() || !rows[k][c]) continue;
        auto kept = number_kept_otherwise(*rows[k][c], (*types)[c]);
        if (!kept && letters && c < letters->size() && number_letter((*letters)[c]))
          if (auto v = non_finite(*rows[k][c]); v && std::isnan(*v)) kept = "NULL";
        if (kept) {
          (void)exec(db, "rollback");
          return err(AppError::refused(msg::number_not_kept(done + k + 1, job.columns[c], *rows[k][c], *kept)));
        }
      }
    }
    auto refused = [&](const Failure& f) {
      (void)exec(db, "rollback");
      return err(AppError::internal(std::string(msg::kDatabaseRefusedBatchStarting) + std::to_string(done + 1) + ": " +
                                    own_words(f)));
    };
    std::optional<Stmt> last;
    std::optional<Stmt>& statement = n == batch ? full : last;
    if (!statement) {
      auto prepared = prepare(db, statement_for(n));
      if (!prepared) return refused(prepared.error());
      statement = std::move(*prepared);
    }
    std::span<const std::string> letters;
    if (done < job.stored_as.size())
      letters = std::span<const std::string>(job.stored_as).subspan(done, std::min(n, job.stored_as.size() - done));
    if (auto r = bind_and_execute(db, statement->get(), rows, binary, as_given, reads_numbers, letters); !r)
      return refused(r.error());
    done += n;
    totals.rows = done;
    ++totals.batches;
    if (job.progress) job.progress(done);
  }
  if (const auto& failed = source.failure()) {
    (void)exec(db, "rollback");
    return err(*failed);
  }
  if (auto c = exec(db, "commit"); !c) {
    // A failed commit leaves the load's transaction open; rolled back here,
    // so that a later commit cannot keep rows of a load that reported failure.
    if (!sqlite3_get_autocommit(db)) (void)exec(db, "rollback");
    return err(AppError::internal(own_words(c.error())));
  }
  return totals;
}

}  // namespace

Answer<LoadTotals> SqliteConnection::load(const TableLoadRequest& request) {
  if (request.table.value.size() != 2)
    co_return err(AppError::internal(std::string(msg::kLoadNeedsTablePath) +
                                     std::to_string(request.table.value.size()) + " levels deep"));
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  // The job owns what it reads: it may outlive an abandoned wait.
  TableLoadRequest job = request;
  auto body = [h = h_, guard = std::move(*g), job = std::move(job)]() mutable -> Result<LoadTotals, AppError> {
    auto totals = insert_batches(h->db(), job);
    guard.unlock();
    return totals;
  };
  auto done = co_await rt::run_blocking(rt_, std::move(body));
  if (!done) co_return err(AppError::internal(std::string(done.error().text())));
  co_return std::move(*done);
}

}  // namespace qv::driver::sqlite
