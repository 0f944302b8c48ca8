// Read-only sessions on database files (SQLite, DuckDB): the statement
// fixture with a folder of its own for the files, a connection saved for a
// file with the access asked for, and the folder's bytes to compare before
// and after.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "query_fixture.h"

namespace qv::commands::query_testing {

// Every file of a folder with its bytes, in name order.
inline std::vector<std::pair<std::string, std::string>> files_of(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(e.path().filename().string(),
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class FileSessions : public StatementCommands {
 protected:
  std::filesystem::path files;

  void SetUp() override {
    StatementCommands::SetUp();
    files = folder / "files";
    std::filesystem::create_directories(files);
  }
  // A session on the file at `path`, of `kind` ("sqlite", "duckdb"), opened
  // with `access` ("readOnly", "readWrite"); empty when it did not open.
  std::string open_file(const std::string& kind, const std::filesystem::path& path, const std::string& access) {
    chosen->remember(path.string());
    Json saved = ok("save_connection", R"({"draft":{"name":"ro","production":false,"colour":"","access":")" + access +
                                           R"(","shareOneConnection":false,"projectId":"default","noHistory":false,)"
                                           R"("kind":")" +
                                           kind + R"(","host":"","port":0,"database":")" + path.string() +
                                           R"(","username":""},"secrets":{}})");
    const Json* id = saved.find("id");
    return id && id->is_string() ? open_session(id->as_string()) : std::string();
  }
  void close(const std::string& session) { ok("close_session", R"({"sessionId":")" + session + "\"}"); }
  // The plan of `sql`, not analysed: only prepared, never run.
  shell::CallAnswer explain(const std::string& session, const std::string& sql) {
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("sql", Json(sql));
    args.push("analyse", Json(false));
    return start("explain_query", args).get();
  }
};

}  // namespace qv::commands::query_testing
