// The catalogue tests' PostgreSQL 15: one cluster per test program, one
// prepared database (fixtures/prepare.sql), one driver connection as the
// database's owner, and the expected-JSON fixtures the answers are held to.
//
// QV_UPDATE_FIXTURES=1 rewrites the fixtures from what the server answers
// instead of comparing; read the difference before committing it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "pg_cluster.h"
#include "qv/catalog/tree_json.h"
#include "qv/core/describe.h"
#include "qv/core/json.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/runtime/runtime.h"

namespace qv::catalog::pgtesting {

using namespace std::chrono_literals;
using driver::postgres::CatalogRunner;
using F = driver::postgres::PostgresFlavour;

inline rt::Runtime& runtime() {
  static rt::Runtime* r = [] {
    auto* x = new rt::Runtime();
    x->start();
    return x;
  }();
  return *r;
}

// Runs one coroutine on the shared runtime and waits for its answer.
template <class T>
T run(boost::asio::awaitable<T> a) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(
      *boost::asio::co_spawn(runtime().make_strand(), wrapped(std::move(a)), boost::asio::use_future).get());
}

inline void run(boost::asio::awaitable<void> a) {
  boost::asio::co_spawn(runtime().make_strand(), std::move(a), boost::asio::use_future).get();
}

struct Prepared {
  std::shared_ptr<driver::DatabaseDriver> driver;
  std::unique_ptr<driver::DriverConnection> conn;
  std::optional<CatalogRunner> runner;
  std::string failure;  // why the database could not be prepared
};

inline Prepared& prepared() {
  static Prepared p;
  return p;
}

// A new connection as the database's owner.
inline Result<std::unique_ptr<driver::DriverConnection>, AppError> open_reader() {
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->kind = DbKind::Postgres;
  cfg->host = pgtest::fact("PGT_HOST");
  cfg->port = static_cast<std::uint16_t>(std::stoi(pgtest::fact("PGT_PORT")));
  cfg->database = pgtest::fact("PGT_DATABASE");
  cfg->username = pgtest::fact("PGT_USER");
  cfg->tls = TlsMode{TlsMode::Off{}};
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel test";
  req.connect_timeout = 60s;  // a hang guard: a loaded machine may be slow to answer
  req.password = qv::secrets::SecretText(pgtest::fact("PGT_PASSWORD"));
  return run(prepared().driver->open_connection(req, std::nullopt));
}

// Prepares the database and opens the reading connection, once per program.
inline void prepare_once() {
  static bool done = false;
  if (done || !pgtest::ready()) return;
  done = true;
  Prepared& p = prepared();
  std::string script = std::string(QV_SOURCE_DIR) + "/libs/catalog/tests/fixtures/prepare.sql";
  if (pgtest::psql_superuser("-f " + script) != 0) {
    p.failure = "fixtures/prepare.sql failed";
    return;
  }
  p.driver = driver::postgres::make_postgres_driver(runtime());
  auto c = open_reader();
  if (!c) {
    p.failure = "open failed: " + display_app_error(c.error());
    return;
  }
  p.conn = std::move(*c);
  p.runner = driver::postgres::catalog_runner(*p.conn);
  if (!p.runner) p.failure = "no catalogue runner on a PostgreSQL connection";
}

class PgCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
    prepare_once();
    ASSERT_TRUE(prepared().failure.empty()) << prepared().failure;
  }
  driver::DriverConnection& conn() { return *prepared().conn; }
  const CatalogRunner& runner() { return *prepared().runner; }
  std::string db() { return pgtest::fact("PGT_DATABASE"); }
  ObjectPath at(std::vector<std::string> rest) {
    rest.insert(rest.begin(), db());
    return ObjectPath{std::move(rest)};
  }
  // One tree level below the database (rest names what follows it): through the connection itself
  // for PostgreSQL, through the runner with the flavour forced for the other products.
  Result<std::vector<TreeNode>, AppError> level(std::vector<std::string> rest, F f = F::postgres, bool system = false) {
    ObjectPath path = at(std::move(rest));
    if (f == F::postgres) return run(conn().children(std::move(path), system));
    return run(driver::postgres::read_tree_level(runner(), f, std::move(path), system));
  }
  std::vector<TreeNode> level_ok(std::vector<std::string> rest, F f = F::postgres, bool system = false) {
    auto r = level(rest, f, system);
    EXPECT_TRUE(r) << "level " << rest.size() << ": " << (r ? "" : display_app_error(r.error()));
    return r ? std::move(*r) : std::vector<TreeNode>{};
  }
};

// Volatile values are replaced before comparing: the keys named get "<varies>"
// wherever they hold something other than null.
inline Json normalised(Json j, const std::set<std::string>& volatile_keys) {
  if (j.is_array()) {
    for (auto& x : j.as_array()) x = normalised(std::move(x), volatile_keys);
  } else if (j.is_object()) {
    for (auto& [k, v] : j.as_object())
      v = volatile_keys.count(k) && !v.is_null() ? Json("<varies>") : normalised(std::move(v), volatile_keys);
  }
  return j;
}

// Compares an answer with fixtures/NAME.json, or rewrites the file when
// QV_UPDATE_FIXTURES=1.
inline void expect_fixture(const std::string& name, const Json& actual) {
  std::string file = std::string(QV_SOURCE_DIR) + "/libs/catalog/tests/fixtures/" + name + ".json";
  std::string text = write_json_pretty(actual) + "\n";
  const char* update = std::getenv("QV_UPDATE_FIXTURES");
  if (update && std::string(update) == "1") {
    std::ofstream(file, std::ios::binary) << text;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file << " is missing; QV_UPDATE_FIXTURES=1 writes it";
  std::stringstream want;
  want << in.rdbuf();
  auto parsed = parse_json(want.str());
  ASSERT_TRUE(parsed) << file;
  std::string expected = write_json_pretty(*parsed) + "\n";
  if (expected == text) return;
  // Report the first line that differs, not two whole documents.
  std::istringstream a(expected), b(text);
  std::string la, lb;
  int line = 1;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
  ADD_FAILURE() << "the answer differs from " << file << " at line " << line << ":\n  expected: " << la
                << "\n  answered: " << lb << "\n(QV_UPDATE_FIXTURES=1 rewrites the file)";
}

inline std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name.empty() ? n.path.value.back() : n.name);
  return out;
}

inline const TreeNode* find(const std::vector<TreeNode>& nodes, std::string_view name) {
  for (const auto& n : nodes)
    if (n.name == name) return &n;
  return nullptr;
}

inline std::string error_text(const AppError& e) { return display_app_error(e); }

}  // namespace qv::catalog::pgtesting
