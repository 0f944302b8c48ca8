#include "qv/core/theme_report.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace qv {
namespace {

bool is_theme_file_name(const std::string& name) {
  constexpr std::string_view ext = ".json";
  return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

Result<ThemeReport, std::string> scan_themes_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    if (!fs::create_directories(folder, ec) && ec) return err(std::string("the themes folder cannot be made"));
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  ThemeReport report;
  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  if (ec) return report;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ThemeReport{};
    std::string name = it->path().filename().string();
    if (is_theme_file_name(name)) names.push_back(std::move(name));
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
