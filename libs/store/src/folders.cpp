#include "qv/store/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "qv/store/store.h"

namespace qv::store {

namespace fs = std::filesystem;

namespace {

fs::path xdg_base(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  const char* home = std::getenv("HOME");
  fs::path h = (home && *home) ? fs::path(home) : fs::path("/");
  return h / fallback_under_home;
}

bool is_regular_store(const fs::path& folder) {
  std::error_code ec;
  auto st = fs::symlink_status(folder / database_file_name, ec);
  return !ec && fs::is_regular_file(st);
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_directory(st);
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

}  // namespace

fs::path data_folder() { return xdg_base("XDG_DATA_HOME", ".local/share") / app_folder_name; }
fs::path config_folder() { return xdg_base("XDG_CONFIG_HOME", ".config") / app_folder_name; }
fs::path state_folder() { return xdg_base("XDG_STATE_HOME", ".local/state") / app_folder_name; }

Result<void, std::string> make_private_dirs(const fs::path& folder) {
  if (folder.empty()) return {};
  fs::path acc;
  for (const auto& part : folder) {
    acc /= part;
    if (::mkdir(acc.c_str(), 0700) == 0) continue;
    int e = errno;
    if (e == EEXIST) {
      if (!is_real_folder(acc) && !fs::is_directory(acc)) return err(std::string(std::strerror(ENOTDIR)));
      continue;
    }
    return err(std::string(std::strerror(e)));
  }
  // The last folder is the program's own: one found open to others (made
  // by hand, or by an older build) is closed to them again, at every start.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return err(std::string(std::strerror(errno)));
  return {};
}

Result<void, std::string> copy_folder_tree(const fs::path& source, const fs::path& target) {
  if (auto m = make_private_dirs(target); !m) return m;
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return err(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return err(ec.message());
    const fs::path& from = it->path();
    fs::path to = target / from.filename();
    if (is_real_folder(from)) {
      if (auto r = copy_folder_tree(from, to); !r) return r;
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return err(ec.message());
    }
  }
  if (ec) return err(ec.message());
  return {};
}

Result<void, std::string> merge_folder(const fs::path& source, const fs::path& target) {
  if (auto m = make_private_dirs(target); !m) return m;
  std::error_code ec;
  fs::directory_iterator it(source, ec), end;
  if (ec) return err(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return err(ec.message());
    const fs::path& from = it->path();
    if (from.filename() == database_file_name) continue;
    fs::path to = target / from.filename();
    if (!exists_no_follow(to)) {
      fs::rename(from, to, ec);
      if (ec) return err(ec.message());
    } else if (is_real_folder(from) && is_real_folder(to)) {
      if (auto r = merge_folder(from, to); !r) return r;
    }
    // Otherwise what the target holds already wins.
  }
  if (ec) return err(ec.message());
  if (is_regular_store(source)) {
    fs::rename(source / database_file_name, target / database_file_name, ec);
    if (ec) return err(ec.message());
  }
  return {};
}

fs::path move_data_folder(const fs::path& app_data_folder, std::string_view current_name,
                          std::string_view former_name) {
  fs::path trimmed = app_data_folder;
  if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
  if (!trimmed.has_parent_path() || trimmed.parent_path() == trimmed) return app_data_folder;
  fs::path parent = trimmed.parent_path();
  fs::path current = parent / std::string(current_name);
  fs::path former = parent / std::string(former_name);
  fs::path moving = parent / (std::string(current_name) + ".moving");

  if (is_regular_store(current)) return current;
  if (!is_regular_store(former)) return current;

  std::error_code ec;
  fs::rename(former, current, ec);
  if (!ec) return current;

  fs::remove_all(moving, ec);
  auto copied = copy_folder_tree(former, moving);
  Result<void, std::string> merged = copied;
  if (copied) merged = merge_folder(moving, current);
  fs::remove_all(moving, ec);
  if (copied && merged) return current;
  return former;
}

}  // namespace qv::store
