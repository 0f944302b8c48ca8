#include "qv/store/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "qv/core/settings_report.h"
#include "qv/store/folders.h"
#include "qv/store/log.h"
#include "private_files.h"

namespace qv::store {

namespace fs = std::filesystem;

namespace {

// Every write of the settings file shares the one temporary name.
std::mutex& settings_write_mutex() {
  static std::mutex m;
  return m;
}

void log_settings(LogLevel level, std::string message, std::vector<std::pair<std::string, std::string>> fields = {}) {
  log_event({level, std::string(target::settings), std::move(message), std::move(fields)});
}

std::string_view fault_spelling(SettingsFault f) {
  switch (f) {
    case SettingsFault::Syntax: return "syntax";
    case SettingsFault::Data: return "data";
    case SettingsFault::Eof: return "eof";
    case SettingsFault::Io: return "io";
    case SettingsFault::NotAnObject: break;
  }
  return "notAnObject";
}

std::string error_kind(int e) {
  switch (e) {
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case ELOOP: return "too many links";
    case EIO: return "input/output error";
    default: return "other";
  }
}

struct FileRead {
  bool missing = false;
  std::optional<std::string> text;  // set when the read succeeded
  std::string kind;                 // why it failed otherwise
};

// Reads the whole file as UTF-8 text.
FileRead read_text(const fs::path& path) {
  FileRead r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) r.missing = true;
    else r.kind = error_kind(errno);
    return r;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.kind = error_kind(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!sql::valid_utf8(bytes)) {
    r.kind = "invalid data";
    return r;
  }
  r.text = std::move(bytes);
  return r;
}

// Keeps the raw text of a legacy row that is no settings document beside the
// settings file, under a name nothing else uses; never writes over a file.
Result<void, std::string> keep_legacy_text(const fs::path& folder, std::string_view text) {
  if (auto m = make_private_dirs(folder); !m) return m;
  for (int k = 1;; ++k) {
    fs::path p =
        folder / (k == 1 ? std::string(settings_legacy_name) : "settings.legacy-" + std::to_string(k) + ".json");
    auto w = write_private_file(p, text, O_EXCL);
    if (w) return w;
    if (!fs::exists(fs::symlink_status(p)) || k >= 1000) return w;
  }
}

StoreResult<std::optional<std::string>> read_legacy_row(Store& store) {
  auto guard = lock_store(store);
  auto st = guard->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, std::string_view("settings")); !b) return err(sql_error(std::move(b.error())));
  auto step = st->step();
  if (!step) return err(sql_error(std::move(step.error())));
  if (!*step) return std::optional<std::string>();
  auto v = st->text(0);
  if (!v) return err(sql_error(std::move(v.error())));
  return std::optional<std::string>(std::move(*v));
}

}  // namespace

Settings settings_from_text(std::string_view bytes) {
  auto read = read_settings_json(bytes);
  if (!read) {
    const SettingsDamage& d = read.error();
    log_settings(LogLevel::Warn,
                 "the settings file is unreadable, the defaults are in force and nothing will be written over it",
                 {{"fault", std::string(fault_spelling(d.fault))},
                  {"line", std::to_string(d.line)},
                  {"column", std::to_string(d.column)}});
    return make_default_settings();
  }
  if (!read->rejected.empty()) {
    std::string fields;
    for (const auto& r : read->rejected) fields += (fields.empty() ? "" : ", ") + r;
    log_settings(LogLevel::Warn,
                 "the settings file names values this build cannot use, and those fields are at their defaults",
                 {{"fields", "[" + fields + "]"}});
  }
  return std::move(read->settings);
}

StoreResult<void> delete_legacy_settings_row(Store& store) {
  auto guard = lock_store(store);
  auto st = guard->prepare("DELETE FROM settings WHERE key = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, std::string_view("settings")); !b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return {};
}

StoreResult<void> write_settings_document(const fs::path& path, const Settings& settings, const JsonObject& kept) {
  std::string text = settings_file_text(settings, kept);
  if (text.empty() || text[0] != '{') return err(internal_error("the settings could not be written as a document"));
  fs::path folder = path.parent_path();
  if (auto m = make_private_dirs(folder); !m) return err(internal_error(std::move(m.error())));
  fs::path temp = path;
  temp += ".new";
  // A save that fails (a full disk, say) takes its partial file with it, so
  // nothing half-written is left beside the settings.
  if (auto w = write_private_file(temp, text, O_TRUNC); !w) {
    ::unlink(temp.c_str());
    return err(internal_error(std::move(w.error())));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return err(internal_error(std::strerror(e)));
  }
  sync_folder(folder);
  return {};
}

StoreResult<Settings> load_settings(Store& store, const fs::path& settings_folder) {
  fs::path path = settings_folder / settings_file_name;
  FileRead file = read_text(path);
  if (file.text) {
    (void)delete_legacy_settings_row(store);
    return settings_from_text(*file.text);
  }
  if (!file.missing) {
    log_settings(LogLevel::Warn, "the settings file cannot be opened, falling back to defaults", {{"kind", file.kind}});
    return make_default_settings();
  }

  auto row = read_legacy_row(store);
  if (!row) return err(std::move(row.error()));
  if (!*row) return make_default_settings();

  Settings settings;
  {
    std::lock_guard lock(settings_write_mutex());
    // Another load may have moved the row meanwhile: a file now there wins.
    FileRead again = read_text(path);
    if (again.text || !again.missing) {
      if (again.text) return settings_from_text(*again.text);
      return make_default_settings();
    }
    if (!read_settings_json(**row)) {
      // Not a settings document: its text is kept aside before the row goes.
      if (auto kept = keep_legacy_text(settings_folder, **row); !kept)
        return err(internal_error(std::move(kept.error())));
    }
    settings = settings_from_text(**row);
    if (auto w = write_settings_document(path, settings, JsonObject{}); !w) return err(std::move(w.error()));
  }
  if (auto d = delete_legacy_settings_row(store); !d) return err(std::move(d.error()));
  log_settings(LogLevel::Info, "the settings have moved out of the database and into a file of their own");
  return settings;
}

StoreResult<void> write_settings_file(const fs::path& settings_folder, const Settings& settings) {
  fs::path path = settings_folder / settings_file_name;
  std::lock_guard lock(settings_write_mutex());
  FileRead file = read_text(path);
  JsonObject kept;
  if (!file.missing) {
    if (!file.text) return err(internal_error(settings_unreadable_save_text));
    auto read = read_settings_json(*file.text);
    if (!read) return err(internal_error(settings_unreadable_save_text));
    kept = std::move(read->unknown);
  }
  return write_settings_document(path, settings, kept);
}

}  // namespace qv::store
