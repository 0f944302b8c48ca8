#include "qv/commands/workspace.h"

#include <sys/stat.h>

#include <cstdlib>

#include <algorithm>

#include "qv/store/settings_file.h"
#include "qv/store/store.h"
#include "qv/store/ui_state.h"
#include "qv/vcs/git.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace {

// The folder with every link in it resolved, or none when it cannot be.
std::optional<std::string> resolved_folder(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// Bytes that are not UTF-8 become U+FFFD, so a folder's text can be kept in
// a JSON list.
std::string folder_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len && i + len <= s.size() && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>, AppError> load_recent_scripts(store::Store& store) {
  return store::read_ui_list(store, store::ui_key::recent_scripts);
}

Result<std::vector<std::string>, AppError> load_recent_connections(store::Store& store) {
  return store::read_ui_list(store, store::ui_key::recent_connections);
}

Result<void, AppError> remember_recent_script(store::Store& store, std::string_view path) {
  auto r = store::push_recent(store, store::ui_key::recent_scripts, path);
  if (!r) return err(r.error());
  return {};
}

// git looks for its repository from the folder it runs in as the system
// gives it, with every link resolved; where a link lies on the way, the
// repository above the path as written may be another than the one git reads
// (a linked folder inside a trusted repository that leads into one nobody
// trusted, whose configuration can name programs git starts). The trust is
// asked of the one git reads; the path as written keeps its folder when that
// is the same one.
std::optional<std::string> find_repository_root(std::string_view file) {
  auto written = vcs::repository_of(file);
  const auto slash = file.rfind('/');
  if (slash == std::string_view::npos) return written;
  auto folder = resolved_folder(std::string(file.substr(0, slash == 0 ? 1 : slash)));
  if (!folder) return written;
  auto read = vcs::repository_of(*folder + "/" + std::string(file.substr(slash + 1)));
  if (!read) return std::nullopt;
  if (written && resolved_folder(*written) == *read) return written;
  return read;
}

std::vector<std::string> load_trusted_repositories(store::Store& store) {
  auto r = store::read_ui_list(store, store::ui_key::vcs_trusted);
  if (!r) return {};
  return *r;
}

Result<std::string, NoState> trusted_repository_of(store::Store& store, std::string_view file) {
  auto root = find_repository_root(file);
  if (!root) return err(NoState::NotARepository);
  std::string text = folder_text(*root);
  auto list = load_trusted_repositories(store);
  if (std::find(list.begin(), list.end(), text) == list.end()) return err(NoState::Untrusted);
  return *root;
}

AppError git_refusal(NoState reason) {
  switch (reason) {
    case NoState::NoGit: return AppError::refused(std::string(msg::kThereNoGitMachine));
    case NoState::NotARepository: return AppError::refused(std::string(msg::kFileNotInsideGit));
    case NoState::Untrusted: break;
  }
  return AppError::refused(std::string(msg::kGitDoesNotRun));
}

Result<std::string, AppError> trust_repository_of(store::Store& store, std::string_view file) {
  auto root = find_repository_root(file);
  if (!root) return err(git_refusal(NoState::NotARepository));
  std::string text = folder_text(*root);
  auto r = store::append_unique(store, store::ui_key::vcs_trusted, text);
  if (!r) return err(r.error());
  return text;
}

Result<std::filesystem::path, AppError> document_of(store::Store& store, const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / store::settings_file_name;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
  auto settings = store::load_settings(store, folder);
  if (!settings) return err(settings.error());
  if (auto w = store::write_settings_file(folder, *settings); !w) return err(w.error());
  return path;
}

}  // namespace qv::commands
