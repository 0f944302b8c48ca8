#include "qv/commands/themes.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "qv/commands/files.h"
#include "qv/core/text_util.h"
#include "qv/core/theme_report.h"
#include "theme_support.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace {

using boost::asio::awaitable;
namespace fs = std::filesystem;

AppError themes_folder_error(std::string_view fixed, const std::error_code& ec) {
  return AppError::internal(std::string(fixed) + std::string(io_error_kind(ec.value())));
}

// Creates the file new: never through a link planted at its name, never over
// anything that is there. EEXIST says the number is taken after all.
Result<void, int> write_new_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(errno);
  int failure = 0;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno;
  if (failure) {
    // A half-written theme would only ever be listed as unreadable.
    ::unlink(path.c_str());
    return err(failure);
  }
  return {};
}

Result<std::string, AppError> create_theme(const fs::path& folder, ThemeDocument doc) {
  const std::string name(text::trim_white_space(doc.name));  // a name as a person means it
  if (text::scalar_count(name) > kThemeNameMost)
    return err(AppError::internal(std::string(msg::kThemeNameMayAt) + std::to_string(kThemeNameMost) + " characters"));
  if (auto checked = check_theme_document(doc); !checked) {
    const char* why = checked.error() == ThemeSkip::Unnamed ? "Unnamed" : "NotAColour";
    return err(AppError::internal(std::string("that is not a theme this application can write: ") + why));
  }
  if (auto ec = make_themes_folder(folder)) return err(themes_folder_error("the themes folder: ", ec));
  auto listed = scan_themes_folder(folder);
  if (!listed) return err(AppError::internal(listed.error()));
  std::set<std::string> names;
  for (const auto& t : listed->themes) names.insert(t.name);
  // One counter for the file and the name, so "theme-2.json" holds "Harbour 2".
  for (int n = 1; n <= kThemeTries; ++n) {
    std::string candidate = n == 1 ? name : name + " " + std::to_string(n);
    const fs::path file = folder / ("theme-" + std::to_string(n) + ".json");
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 || names.count(candidate)) continue;
    ThemeDocument out{candidate, doc.light, doc.dark};
    std::string text = write_json_pretty(to_json(out));
    while (!text.empty() && text.back() == '\n') text.pop_back();  // the file ends at its closing brace
    auto written = write_new_file(file, text);
    if (written) return candidate;
    if (written.error() == EEXIST) continue;  // it appeared meanwhile
    return err(theme_file_error(written.error()));
  }
  return err(
      AppError::internal(std::to_string(kThemeTries) + " theme names in a row are taken, so it has nowhere to go"));
}

}  // namespace

std::vector<std::string> font_families() {
  std::set<std::string> names;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  FcPattern* any = FcPatternCreate();
  FcObjectSet* family = FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr));
  FcFontSet* fonts = (any && family) ? FcFontList(config, any, family) : nullptr;
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    // A font names its family in several languages: each name counts, once.
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
      if (name && *name) names.insert(reinterpret_cast<const char*>(name));
  }
  if (fonts) FcFontSetDestroy(fonts);
  if (family) FcObjectSetDestroy(family);
  if (any) FcPatternDestroy(any);
  FcConfigDestroy(config);
  return {names.begin(), names.end()};
}

void register_themes(Dispatcher& d, ThemeServices services) {
  auto sv = std::make_shared<ThemeServices>(std::move(services));

  d.on_async("list_themes", [sv](Call&) -> awaitable<Answer> {
    auto r = co_await detail::blocking(*sv->runtime, [folder = sv->folder]() -> Result<ThemeReport, AppError> {
      auto listed = scan_themes_folder(folder);
      if (!listed) return err(AppError::internal(listed.error()));
      return std::move(*listed);
    });
    co_return answer(r);
  });

  d.on_async("create_theme", [sv](Call& c) -> awaitable<Answer> {
    auto doc = c.arg<ThemeDocument>("theme");
    if (!doc) co_return Answer::refused(doc.error());
    auto r = co_await detail::blocking(
        *sv->runtime, [folder = sv->folder, d = std::move(*doc)]() { return create_theme(folder, d); });
    co_return answer(r);
  });

  d.on_async("font_families", [sv](Call&) -> awaitable<Answer> {
    auto r = co_await detail::blocking(*sv->runtime,
                                       []() -> Result<std::vector<std::string>, AppError> { return font_families(); });
    co_return answer(r);
  });

  d.on_async("reveal_themes_folder", [sv](Call&) -> awaitable<Answer> {
    auto r = co_await detail::blocking(*sv->runtime, [folder = sv->folder]() -> Result<void, AppError> {
      constexpr std::string_view fixed = "the themes folder could not be opened: ";
      if (auto ec = make_themes_folder(folder)) return err(themes_folder_error(fixed, ec));
      return show_with_desktop_opener(fixed, folder);
    });
    co_return answer(r);
  });
}

}  // namespace qv::commands
