#include "qv/commands/settings.h"

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "qv/catalog/cache.h"
#include "qv/commands/files.h"
#include "qv/commands/workspace.h"
#include "qv/core/regular_file.h"
#include "qv/core/settings_members.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/dialogs.h"
#include "qv/store/blocking.h"
#include "qv/store/settings_file.h"
#include "theme_support.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace {

using boost::asio::awaitable;
namespace fs = std::filesystem;

// This machine's own document has no size limit of its own; the bound only
// keeps a read from growing without end.
constexpr std::size_t kOwnDocumentLimit = std::numeric_limits<std::size_t>::max() - 1;

AppError with_kind(std::string_view fixed, int error_number) {
  return AppError::internal(std::string(fixed) + std::string(io_error_kind(error_number)));
}

// What a document's text says, as the report has it.
SettingsReport report_of_text(std::string_view text) {
  SettingsReport report;
  auto read = read_settings_json(text);
  if (!read) report.damage = read.error();
  else report.rejected = std::move(read->rejected);
  return report;
}

SettingsReport report_of_own_file(const fs::path& folder) {
  auto bytes = read_regular_file(folder / store::settings_file_name, kOwnDocumentLimit);
  if (!bytes) {
    if (bytes.error() == ENOENT) return {};
    return SettingsReport{SettingsDamage{SettingsFault::Io, 0, 0}, {}};
  }
  if (!is_valid_utf8(*bytes)) return SettingsReport{SettingsDamage{SettingsFault::Io, 0, 0}, {}};
  return report_of_text(*bytes);
}

// The imported file's text, with the refusals a person can act on.
Result<std::string, AppError> read_imported(const std::string& path) {
  if (auto checked = check_export_path(path); !checked) return err(checked.error());
  auto bytes = read_regular_file(path, kSettingsImportLimit);
  if (!bytes) {
    if (bytes.error() == EFBIG) return err(AppError::refused(std::string(msg::kTooLarge)));
    return err(with_kind(msg::kNotRead, bytes.error()));
  }
  if (!is_valid_utf8(*bytes)) return err(AppError::internal(std::string(msg::kNotRead) + "InvalidData"));
  return std::move(*bytes);
}

template <class F>
awaitable<Answer> on_pool(const SettingsServices& sv, F fn) {
  auto r = co_await detail::blocking(*sv.runtime, std::move(fn));
  co_return answer(r);
}

// The write, the hand-over and the announcement, with `in_force` held.
Result<void, AppError> put_in_force_held(const SettingsServices& sv, const Settings& settings) {
  if (auto w = store::write_settings_file(sv.folder, settings); !w) return err(w.error());
  apply_settings(sv.holders, settings);
  if (sv.catalog) {
    if (auto f = sv.catalog->forget_all(); !f) return err(f.error());
  }
  if (sv.events) return detail::broadcast(*sv.events, "settings-changed", settings_to_json(settings));
  return {};
}

}  // namespace

Result<void, AppError> put_settings_in_force(const SettingsServices& sv, const Settings& settings) {
  std::lock_guard held(*sv.in_force);
  return put_in_force_held(sv, settings);
}

Result<void, AppError> put_members_in_force(const SettingsServices& sv, const Settings& changed,
                                            const std::vector<std::string>& members) {
  // The document is read under the same lock as it is written, so a save
  // from another window cannot land between the read and this write.
  std::lock_guard held(*sv.in_force);
  auto current = store::load_settings(*sv.store, sv.folder);
  if (!current) return err(current.error());
  take_members(*current, changed, members);
  return put_in_force_held(sv, *current);
}

void register_settings(Dispatcher& d, SettingsServices services) {
  auto sv = std::make_shared<SettingsServices>(std::move(services));

  d.on_async("get_settings", [sv](Call&) -> awaitable<Answer> {
    auto load = [folder = sv->folder](store::Store& st) { return store::load_settings(st, folder); };
    auto r = co_await store::on_store(*sv->runtime, sv->store, std::move(load));
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(settings_to_json(*r));
  });

  d.on_async("save_settings", [sv](Call& c) -> awaitable<Answer> {
    const Json* value = arg_value(c.args(), "settings");
    if (!value) co_return Answer::refused(missing_key("settings", c.command()));
    auto settings = read_settings_strict(*value);
    if (!settings) co_return Answer::refused(invalid_args("settings", c.command(), settings.error()));
    auto fields = c.arg<std::optional<std::vector<std::string>>>("fields");
    if (!fields) co_return Answer::refused(fields.error());
    if (!*fields)
      co_return co_await on_pool(*sv, [sv, s = std::move(*settings)]() { return put_settings_in_force(*sv, s); });
    if (auto unknown = first_unknown_member(**fields))
      co_return Answer::refused(invalid_args("fields", c.command(), "no settings member is named `" + *unknown + "`"));
    co_return co_await on_pool(
        *sv, [sv, s = std::move(*settings), f = std::move(**fields)]() { return put_members_in_force(*sv, s, f); });
  });

  d.on_async("settings_report", [sv](Call&) -> awaitable<Answer> {
    co_return co_await on_pool(
        *sv, [folder = sv->folder]() -> Result<SettingsReport, AppError> { return report_of_own_file(folder); });
  });

  d.on_async("import_settings", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (auto chosen = require_chosen_file(*sv->chosen, *path); !chosen) co_return answer_error(chosen.error());
    auto text = co_await detail::blocking(*sv->runtime, [p = *path]() { return read_imported(p); });
    if (!text) co_return answer_error(text.error());
    auto read = read_settings_json(*text);
    if (!read) co_return Answer::ok(to_json(SettingsReport{read.error(), {}}));
    if (!sv->holders.telemetry) co_return answer_error(AppError::internal(std::string(msg::kUsageMissing)));
    // What is imported is the settings, not the file: its unknown members stay
    // behind, and this machine's own survive the write.
    auto put =
        co_await detail::blocking(*sv->runtime, [sv, s = read->settings]() { return put_settings_in_force(*sv, s); });
    if (!put) co_return answer_error(put.error());
    co_return Answer::ok(to_json(SettingsReport{std::nullopt, std::move(read->rejected)}));
  });

  d.on_async("export_settings", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (auto chosen = require_chosen_file(*sv->chosen, *path); !chosen) co_return answer_error(chosen.error());
    // A byte copy, never a rendering: a member a newer build wrote, a
    // damaged document and hand-made formatting all travel as they are.
    auto copy = [folder = sv->folder, target = *path](store::Store& st) -> Result<void, AppError> {
      auto document = document_of(st, folder);
      if (!document) return err(document.error());
      auto bytes = read_regular_file(*document, kOwnDocumentLimit);
      if (!bytes) return err(with_kind(msg::kDocumentNotRead, bytes.error()));
      return write_file_whole(target, *bytes);
    };
    auto r = co_await store::on_store(*sv->runtime, sv->store, std::move(copy));
    co_return answer(r);
  });

  d.on_async("open_settings_file", [sv](Call&) -> awaitable<Answer> {
    auto open = [folder = sv->folder](store::Store& st) -> Result<void, AppError> {
      auto document = document_of(st, folder);
      if (!document) return err(document.error());
      std::error_code ec;
      if (!fs::is_regular_file(*document, ec)) return err(with_kind(msg::kFileNotOpened, ENOENT));
      return show_with_desktop_opener(msg::kFileNotOpened, *document);
    };
    auto r = co_await store::on_store(*sv->runtime, sv->store, std::move(open));
    co_return answer(r);
  });

  d.on_async("reveal_settings_folder", [sv](Call&) -> awaitable<Answer> {
    co_return co_await on_pool(*sv, [folder = sv->folder]() -> Result<void, AppError> {
      if (folder.empty()) return err(with_kind(msg::kFolderNotOpened, ENOENT));
      return show_with_desktop_opener(msg::kFolderNotOpened, folder);
    });
  });
}

}  // namespace qv::commands
