// Shared helpers of the store tests: a private temporary folder with the XDG
// variables pointed into it, a log recorder, and raw SQLite access.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "qv/store/log.h"
#include "qv/store/store.h"

namespace qv::store::test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qv-store-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
    ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (path_ / "state").c_str(), 1);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& s) const { return path_ / s; }

 private:
  fs::path path_;
};

// Records every store log event while alive.
class LogRecorder {
 public:
  LogRecorder() {
    previous_ = set_log_sink([this](const LogEvent& e) {
      std::lock_guard l(m_);
      events_.push_back(e);
    });
  }
  ~LogRecorder() { set_log_sink(previous_); }
  std::vector<LogEvent> events() {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.message);
    return out;
  }
  void clear() {
    std::lock_guard l(m_);
    events_.clear();
  }

 private:
  std::mutex m_;
  std::vector<LogEvent> events_;
  LogSink previous_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs SQL on the connection the caller holds; fails the test on error.
inline void exec(sql::Db& db, const std::string& sql) {
  auto r = db.exec(sql);
  ASSERT_TRUE(r.ok()) << r.error() << "\n" << sql;
}

// The first column of the first row as text ("" for none / NULL).
inline std::string scalar(sql::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) return "error: " + st.error();
  auto row = st->step();
  if (!row) return "error: " + row.error();
  if (!*row) return "";
  const unsigned char* t = sqlite3_column_text(st->raw(), 0);
  return t ? reinterpret_cast<const char*>(t) : "";
}

inline std::string scalar(Store& store, const std::string& sql) {
  auto g = lock_store(store);
  return scalar(*g, sql);
}

inline void exec(Store& store, const std::string& sql) {
  auto g = lock_store(store);
  exec(*g, sql);
}

// Runs a shell command and answers its standard output.
inline std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  ::pclose(f);
  return out;
}

inline StoreHandle open_store(const fs::path& folder) {
  auto s = Store::open(folder);
  if (!s) ADD_FAILURE() << error_message(s.error());
  return s ? *s : nullptr;
}

}  // namespace qv::store::test
