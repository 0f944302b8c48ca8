#include "qv/store/recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "private_files.h"
#include "qv/store/folders.h"

namespace qv::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".json";

fs::path copy_path(const fs::path& folder, std::string_view page) {
  return folder / (std::string(page) + std::string(kSuffix));
}

}  // namespace

bool usable_page_key(std::string_view page) {
  if (page.empty() || page.size() > 64) return false;
  return std::all_of(page.begin(), page.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<void, std::string> write_console_copy(const fs::path& folder, const ConsoleCopy& copy) {
  if (!usable_page_key(copy.page)) return err(std::string("the page key cannot name a file"));
  if (auto m = make_private_dirs(folder); !m) return m;
  const fs::path path = copy_path(folder, copy.page);
  fs::path temp = path;
  temp += ".new";
  if (auto w = write_private_file(temp, to_json_text(copy), O_TRUNC); !w) {
    ::unlink(temp.c_str());
    return w;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return err(std::string(std::strerror(e)));
  }
  sync_folder(folder);
  return {};
}

Result<void, std::string> remove_console_copy(const fs::path& folder, std::string_view page) {
  if (!usable_page_key(page)) return err(std::string("the page key cannot name a file"));
  std::error_code ec;
  fs::remove(copy_path(folder, page), ec);
  if (ec) return err(ec.message());
  sync_folder(folder);
  return {};
}

std::vector<ConsoleCopy> read_console_copies(const fs::path& folder) {
  std::vector<ConsoleCopy> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  std::vector<fs::path> files;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code kind;
    if (p.extension() != kSuffix || !it->is_regular_file(kind)) continue;
    if (!usable_page_key(p.stem().string())) continue;
    files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto copy = from_json_text<ConsoleCopy>(bytes.str());
    // The name is what the copy is found by; a copy whose page says
    // otherwise was not written here.
    if (!copy || copy->page != p.stem().string()) continue;
    out.push_back(std::move(*copy));
  }
  return out;
}

Result<void, std::string> remove_every_console_copy(const fs::path& folder) {
  for (const auto& copy : read_console_copies(folder))
    if (auto r = remove_console_copy(folder, copy.page); !r) return r;
  return {};
}

}  // namespace qv::store
