// A throw-away PostgreSQL 15 cluster for one test program, started by
// scripts/pg-test-cluster in a private temporary folder when a test first asks
// for it and stopped at the end of the program. Tests that need it skip when
// the server binaries are missing.
//
//   const auto* env = ::testing::AddGlobalTestEnvironment(new qv::pgtest::ClusterEnv("qv-mytest"));
//   if (!qv::pgtest::ready()) GTEST_SKIP() << qv::pgtest::kMissing;
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "qv/testing/script_server.h"

namespace qv::pgtest {

inline constexpr const char* kMissing = "PostgreSQL 15 server binaries are missing (scripts/setup installs them)";

// The temporary folder is `dir`; the cluster's own folder is dir + "/c". The
// facts are PGT_HOST, PGT_PORT, PGT_USER, ...
struct Cluster : qvtest::ScriptServer {
  Cluster() { place = "c"; }
  bool ready = false;
};

inline Cluster& cluster() {
  static Cluster c;
  return c;
}
inline std::string& cluster_tag() {
  static std::string tag = "qv-pgtest";
  return tag;
}

// Starts the cluster at the first call; a program whose tests never ask
// starts none.
inline void start_once() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  Cluster& c = cluster();
  if (!std::filesystem::exists("/usr/lib/postgresql/15/bin/postgres")) return;
  c.script = std::string(QV_SOURCE_DIR) + "/scripts/pg-test-cluster";
  if (!c.make_dir(cluster_tag())) return;
  c.ready = c.start("", {"PGT_PORT"});
}

inline bool ready() {
  start_once();
  return cluster().ready;
}
inline std::string fact(const std::string& key) { return cluster().fact(key); }

// psql as the cluster's superuser on its database, over the unix socket,
// with `what` after its own options ("-c 'sql'", "-f file").
inline std::string psql_superuser_line(const std::string& what) {
  return "PGPASSWORD=" + fact("PGT_SUPERPASS") + " psql -X -q -v ON_ERROR_STOP=1 -h " + fact("PGT_SOCKET_DIR") +
         " -p " + fact("PGT_PORT") + " -U " + fact("PGT_SUPERUSER") + " -d " + fact("PGT_DATABASE") + " " + what;
}

// Runs a psql command line as the cluster's superuser; answers psql's exit status.
inline int psql_superuser(const std::string& what) {
  return std::system((psql_superuser_line(what) + " >/dev/null").c_str());
}

// The first line psql prints for one statement run as the superuser, in
// its unaligned form ("" when it printed nothing or failed).
inline std::string psql_superuser_value(const std::string& sql) {
  std::string out;
  if (FILE* p = ::popen(psql_superuser_line("-At -c \"" + sql + "\" 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

// Waits until some backend of the cluster is inside pg_sleep; false when none
// is seen within `guard`. The server drops a cancel request that reaches a
// backend still reading its statement, so a test cancels a sleep only once
// the sleep is seen running.
inline bool sleep_seen(std::chrono::seconds guard = std::chrono::seconds(60)) {
  const std::string probe = "-c 'select 1 / count(*) from pg_stat_activity where wait_event = $$PgSleep$$' 2>/dev/null";
  const auto until = std::chrono::steady_clock::now() + guard;
  while (psql_superuser(probe) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Stops the cluster, if one was started, when the program ends.
class ClusterEnv : public ::testing::Environment {
 public:
  explicit ClusterEnv(std::string tag) { cluster_tag() = std::move(tag); }
  void TearDown() override {
    Cluster& c = cluster();
    if (c.dir.empty()) return;
    c.stop();
    c = Cluster{};
  }
};

}  // namespace qv::pgtest
