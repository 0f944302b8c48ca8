// History search over 100,000 statements: needles of 2 characters (LIKE),
// 3 and 10 characters (trigram index). Prints the median time per search.
//
//   store_history_bench [statements] [searches per needle]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qv/store/history.h"
#include "qv/store/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const long statements = argc > 1 ? std::atol(argv[1]) : 100000;
  const int searches = argc > 2 ? std::atoi(argv[2]) : 41;

  std::string made = (fs::temp_directory_path() / "qv-history-bench-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) {
    std::perror("cannot make the store's folder");
    return 1;
  }
  fs::path folder = made;
  auto opened = qv::store::Store::open(folder);
  if (!opened) {
    std::fprintf(stderr, "cannot open the store: %s\n", qv::store::error_message(opened.error()).c_str());
    return 1;
  }
  auto store = *opened;

  // Statements of a realistic mix: table and column names from small pools.
  std::mt19937 rng(7);
  const char* tables[] = {"orders",    "customers", "invoices", "line_items", "products",
                          "shipments", "payments",  "accounts", "events",     "sessions"};
  const char* columns[] = {"id",   "created_at", "status", "amount", "customer_id",
                           "name", "email",      "total",  "region", "updated_at"};
  auto pick = [&](auto& arr) { return arr[rng() % (sizeof(arr) / sizeof(arr[0]))]; };
  auto t0 = Clock::now();
  {
    auto guard = qv::store::lock_store(*store);
    (void)guard->exec("BEGIN");
    auto st = guard->prepare(
        "INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, elapsed_ms) "
        "VALUES (?1, ?2, 'default', 'c1', ?3, 'executed', 1)");
    for (long i = 0; i < statements; ++i) {
      std::string s = "SELECT " + std::string(pick(columns)) + ", " + pick(columns) + " FROM " + pick(tables) +
                      " WHERE " + pick(columns) + " = " + std::to_string(rng() % 100000) + " ORDER BY " +
                      pick(columns) + " LIMIT " + std::to_string(1 + rng() % 500);
      (void)st->reset();
      (void)st->bind(1, "id-" + std::to_string(i));
      (void)st->bind(2, static_cast<std::int64_t>(1700000000000 + i));
      (void)st->bind(3, s);
      if (auto r = st->run(); !r) {
        std::fprintf(stderr, "insert failed: %s\n", r.error().c_str());
        return 1;
      }
    }
    (void)guard->exec("COMMIT");
  }
  double fill = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("filled %ld statements in %.2f s\n", statements, fill);

  struct Needle {
    const char* label;
    std::string text;
  } needles[] = {
      {"2 characters (LIKE)", "ts"}, {"3 characters (trigram)", "mer"}, {"10 characters (trigram)", "line_items"}};
  for (const auto& n : needles) {
    std::vector<double> times;
    std::size_t found = 0;
    for (int i = 0; i < searches; ++i) {
      qv::HistoryFilter f;
      f.needle = n.text;
      f.limit = 100;
      auto start = Clock::now();
      auto page = qv::store::read_history_page(*store, f);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!page) {
        std::fprintf(stderr, "search failed: %s\n", qv::store::error_message(page.error()).c_str());
        return 1;
      }
      found = page->rows.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("needle of %-24s median %8.3f ms per search (%d searches, page of %zu rows)\n", n.label,
                times[times.size() / 2], searches, found);
  }
  store.reset();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
