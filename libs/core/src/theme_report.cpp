#include "qv/core/theme_report.h"

#include "qv/core/json.h"
#include "qv/core/regular_file.h"

#include <algorithm>
#include <string>
#include <set>
#include <system_error>

namespace qv {
namespace {

bool is_theme_file_name(const std::string& name) {
  constexpr std::string_view ext = ".json";
  return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

// A theme is a few dozen colours; a file far beyond that is not one.
constexpr std::size_t kThemeFileLimit = 1048576;

// The file's text, when it is a regular file of UTF-8 text within the limit.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  auto text = read_regular_file(p, kThemeFileLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::error_code make_themes_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (fs::exists(fs::symlink_status(folder, ec))) return std::make_error_code(std::errc::file_exists);
  if (fs::create_directories(folder, ec); ec) return ec;
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
  return {};
}

Result<ThemeReport, std::string> scan_themes_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (auto ec = make_themes_folder(folder)) return err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::error_code ec;
  ThemeReport report;
  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  if (ec) return report;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ThemeReport{};
    std::string name = it->path().filename().string();
    // A name that is not UTF-8 could be neither shown nor told apart from
    // another, so it is passed over like any file that is no theme.
    if (is_theme_file_name(name) && is_valid_utf8(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());  // byte order
  std::set<std::string> taken;
  for (const auto& name : names) {
    auto skip = [&](ThemeSkip why) { report.skipped.push_back(SkippedTheme{name, why}); };
    auto text = read_file(folder / name);
    if (!text) {
      skip(ThemeSkip::Unreadable);
      continue;
    }
    auto doc = from_json_text<ThemeDocument>(*text);
    if (!doc) {
      skip(ThemeSkip::NotJson);
      continue;
    }
    auto checked = check_theme_document(std::move(*doc));
    if (!checked) {
      skip(checked.error());
      continue;
    }
    if (!taken.insert(checked->name).second) {
      skip(ThemeSkip::Duplicate);
      continue;
    }
    report.themes.push_back(std::move(*checked));
  }
  return report;
}

}  // namespace qv
