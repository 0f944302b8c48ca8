#include "qv/diag/foreign_library.h"

#include <glob.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "qv/core/json.h"

namespace qv::diag {

namespace fs = std::filesystem;

bool names_oracle_client(std::string_view entry) {
  return entry == kOracleClientFile || (entry.size() > kOracleClientFile.size() &&
                                        entry.starts_with(kOracleClientFile) && entry[kOracleClientFile.size()] == '.');
}

std::vector<fs::path> system_library_folders() {
  std::vector<fs::path> out;
  struct utsname u {};
  std::string machine = ::uname(&u) == 0 ? u.machine : "";
  std::string triplet;
  if (machine == "x86_64") triplet = "x86_64-linux-gnu";
  else if (machine == "aarch64") triplet = "aarch64-linux-gnu";
  if (!triplet.empty()) {
    out.push_back("/lib/" + triplet);
    out.push_back("/usr/lib/" + triplet);
  }
  for (const char* f : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"}) out.emplace_back(f);
  return out;
}

namespace {

void read_conf(const fs::path& conf, std::vector<fs::path>& out, std::set<fs::path>& visited, int depth) {
  if (depth > 8 || !visited.insert(conf).second) return;
  std::ifstream in(conf);
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (line.starts_with("include") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
      std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
      if (!pattern.empty() && pattern.front() != '/') pattern = (conf.parent_path() / pattern).string();
      glob_t g{};
      if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i) read_conf(g.gl_pathv[i], out, visited, depth + 1);
      ::globfree(&g);
    } else if (line.front() == '/') {
      out.emplace_back(line);
    }
  }
}

// The first matching entry of one folder; a folder that cannot be read is
// passed over without a word.
std::optional<std::string> search_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The answer is a JSON string: a name that is not UTF-8 is passed over.
    if (is_valid_utf8(name) && names_oracle_client(name)) return name;
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> ld_so_conf_folders(const fs::path& conf) {
  std::vector<fs::path> out;
  std::set<fs::path> visited;
  read_conf(conf, out, visited, 0);
  return out;
}

std::optional<std::string> find_foreign_library(const LibrarySearch& search) {
  std::vector<fs::path> folders;
  if (search.ld_library_path) {
    // The loader splits on ':' and ';' and, like us, should only trust
    // absolute entries: a relative one would make the current folder decide.
    std::string_view v = *search.ld_library_path;
    std::size_t p = 0;
    while (p <= v.size()) {
      std::size_t e = v.find_first_of(":;", p);
      std::string_view entry = v.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
      if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
      if (e == std::string_view::npos) break;
      p = e + 1;
    }
  }
  for (auto& f : ld_so_conf_folders(search.ld_so_conf)) folders.push_back(std::move(f));
  for (const auto& f : search.system_folders) folders.push_back(f);
  for (const auto& f : folders)
    if (auto found = search_folder(f)) return found;
  return std::nullopt;
}

LibrarySearch this_process_search() {
  LibrarySearch s;
  if (const char* v = std::getenv("LD_LIBRARY_PATH")) s.ld_library_path = std::string(v);
  s.system_folders = system_library_folders();
  return s;
}

}  // namespace qv::diag
