// The settings document: a person's preferences for this installation, its
// defaults, and the two ways it is read: the lenient reading of the stored
// file (each bad field costs only itself, numbers are clamped) and the strict
// reading of a whole document the interface sends to be saved.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/describe.h"
#include "qv/core/json.h"
#include "qv/core/result.h"
#include "qv/core/settings_report.h"

namespace qv {

enum class ColorScheme : std::uint8_t { System, Light, Dark };
enum class Accent : std::uint8_t { Violet, Indigo, Blue, Cyan, Teal, Plum };
enum class Neutral : std::uint8_t { Slate, Gray, Mauve, Sage, Olive, Sand };
enum class Suggestions : std::uint8_t { AsTyped, WhenAsked };
enum class KeywordCase : std::uint8_t { Lower, Upper, AsIs };
enum class CommitMode : std::uint8_t { Auto, Manual };
enum class ConfirmRuns : std::uint8_t { OnProduction, Always };
enum class TreeSort : std::uint8_t { Natural, ByName };
enum class Language : std::uint8_t { En, Ru };
enum class SecretStorePreference : std::uint8_t { PlatformStore, EncryptedFile };
enum class ExportFormat : std::uint8_t { Csv, Json, InsertScript, Markdown, Html, Xml, Xlsx };
enum class LineEnding : std::uint8_t { Lf, Crlf };

// Everything a person can choose for an export of a result; every field is
// required wherever it is read.
struct ExportOptions {
  ExportFormat format = ExportFormat::Csv;
  std::string delimiter;
  LineEnding line_ending = LineEnding::Lf;
  bool bom = false;
  bool header = false;
  bool escape_formulas = false;
  std::uint32_t batch_rows = 0;
  friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

struct Settings {
  ColorScheme color_scheme = ColorScheme::System;
  Accent accent = Accent::Violet;
  Neutral neutral = Neutral::Slate;
  std::optional<std::string> theme;
  std::optional<std::string> font_body;
  std::optional<std::string> font_mono;
  std::uint32_t font_scale = 100;
  std::uint32_t fetch_row_limit = 500;
  std::uint32_t fetch_byte_limit = 33554432;
  std::map<std::string, std::string> keymap;
  std::uint32_t tree_group_at = 0;
  bool grid_striped_rows = true;
  std::uint32_t grid_row_height = 26;
  std::string grid_null_text = "NULL";
  bool tree_row_counts = true;
  bool editor_word_wrap = false;
  std::uint32_t editor_tab_width = 4;
  bool font_ligatures = true;
  bool reduce_motion = false;
  std::uint32_t editor_font_scale = 100;
  bool editor_line_numbers = true;
  Suggestions editor_suggestions = Suggestions::AsTyped;
  KeywordCase editor_keyword_case = KeywordCase::Lower;
  std::string log_level = "info";
  Access new_connection_access = Access::ReadWrite;
  CommitMode session_commit_mode = CommitMode::Auto;
  std::uint32_t connect_timeout_secs = 10;
  std::optional<std::string> time_zone;
  std::optional<ExportOptions> export_options;
  SecretStorePreference secret_store = SecretStorePreference::PlatformStore;
  std::uint32_t secrets_relock_minutes = 0;
  ConfirmRuns confirm_runs = ConfirmRuns::OnProduction;
  TreeSort tree_sort = TreeSort::Natural;
  bool grid_digit_groups = false;
  Language language = Language::En;
  bool show_system_objects = false;
  std::uint32_t idle_disconnect_minutes = 0;
  std::string date_format;
  std::string time_format;
  std::optional<bool> crash_reports;
  std::optional<bool> usage_counts;
  bool check_updates = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr std::uint32_t kDefaultFetchRowLimit = 500;
inline constexpr std::uint32_t kDefaultConnectTimeoutSecs = 10;

// Every field at its default.
Settings make_default_settings();

// Whether a text may stand in a stylesheet as a font family: 1 to 64 bytes of
// ASCII letters, digits, blanks and hyphens, not beginning or ending with a blank.
bool is_family(std::string_view s);

// Whether a text may stand for NULL in the grid: 1 to 16 characters, no
// control characters (below U+0020, U+007F to U+009F).
bool is_null_text(std::string_view s);

// The rows of one read and the seconds a connection may take to open; a
// stored 0 means the default (500 rows, 10 s), never an endless page or a hang.
std::uint32_t effective_fetch_row_limit(const Settings& s);
std::uint32_t effective_connect_timeout_secs(const Settings& s);

// A stored document as read: the document, the refused fields' wire names in
// byte order, and the members this build does not know, handed back untouched.
struct SettingsRead {
  Settings settings;
  std::vector<std::string> rejected;
  JsonObject unknown;
};

// Reads the bytes of a stored settings file (an optional UTF-8 byte-order mark
// first). Damage when the text is not JSON or not an object; otherwise every
// field is taken by its rule.
Result<SettingsRead, SettingsDamage> read_settings_json(std::string_view bytes);

// Reads a whole document the interface sends to be saved: every non-nullable
// key present and of its type, nullable keys may be absent, unknown keys
// ignored, numbers taken as sent. The font families and the NULL text are
// held to the same checks as in a stored file. The error is the refusal text.
Result<Settings, std::string> read_settings_strict(const Json& doc);

// The settings as a JSON object in field order (the wire form).
Json settings_to_json(const Settings& s);

// The stored file's text: the document's members and the unknown members,
// keys in byte order, two-space indent, final newline.
std::string settings_file_text(const Settings& s, const JsonObject& unknown);

}  // namespace qv

QV_ENUM_OPTS(qv::ColorScheme, "quorvantel_core::settings", "Which family of colour tokens is in force.",
             qv::desc::opts(), QV_V(System, "Follow the operating system."), QV_V(Light, "The light family."),
             QV_V(Dark, "The dark family."));
QV_ENUM(qv::Accent, "quorvantel_core::settings", "The colour scale the accent is cut from.", QV_V(Violet, ""),
        QV_V(Indigo, ""), QV_V(Blue, ""), QV_V(Cyan, ""), QV_V(Teal, ""), QV_V(Plum, ""));
QV_ENUM(qv::Neutral, "quorvantel_core::settings", "The grey scale everything else is cut from.", QV_V(Slate, ""),
        QV_V(Gray, ""), QV_V(Mauve, ""), QV_V(Sage, ""), QV_V(Olive, ""), QV_V(Sand, ""));
QV_ENUM(qv::Suggestions, "quorvantel_core::settings", "When the completion list opens.",
        QV_V(AsTyped, "While a name is being typed."), QV_V(WhenAsked, "When asked for."));
QV_ENUM(qv::KeywordCase, "quorvantel_core::settings", "What formatting does to recognised keywords.",
        QV_V(Lower, "select"), QV_V(Upper, "SELECT"), QV_V(AsIs, "As typed."));
QV_ENUM(qv::CommitMode, "quorvantel_core::session", "How a statement lands on a session.",
        QV_V(Auto, "Every statement commits by itself."),
        QV_V(Manual, "Statements run inside a transaction the person ends."));
QV_ENUM(qv::ConfirmRuns, "quorvantel_core::settings", "Which connections make the run key ask first.",
        QV_V(OnProduction, "Connections marked production."), QV_V(Always, "Every connection."));
QV_ENUM(qv::TreeSort, "quorvantel_core::settings", "What order the object tree puts a level in.",
        QV_V(Natural, "The catalogue's order."), QV_V(ByName, "By name, numbers compared as numbers."));
QV_ENUM(qv::Language, "quorvantel_core::settings", "Which dictionary the interface reads in.",
        QV_V(En, "English."), QV_V(Ru, "Russian."));
QV_ENUM(qv::SecretStorePreference, "quorvantel_core::secrets", "Which store a person asked for.",
        QV_V(PlatformStore, "The platform's own credential store."),
        QV_V(EncryptedFile, "The encrypted secret file."));
QV_ENUM(qv::ExportFormat, "quorvantel_core::export", "The format of an export file.", QV_V(Csv, "Delimited text."),
        QV_V(Json, "JSON."), QV_V(InsertScript, "A script of INSERT statements."),
        QV_V(Markdown, "A GitHub-flavoured table."), QV_V(Html, "One table in a document."),
        QV_V(Xml, "One element per row."), QV_V(Xlsx, "A spreadsheet."));
QV_ENUM(qv::LineEnding, "quorvantel_core::export", "How a record ends.", QV_V(Lf, "A line feed."),
        QV_V(Crlf, "A carriage return and a line feed."));
QV_RECORD_OPTS(qv::ExportOptions, "quorvantel_core::export", "Everything a person can choose for an export.",
               qv::desc::opts().positional(), QV_F(format, "The format of the file."),
               QV_F(delimiter, "The CSV field separator: one byte."), QV_F(line_ending, "How a record ends."),
               QV_F(bom, "Write a byte-order mark first."), QV_F(header, "Write a header row first."),
               QV_F(escape_formulas, "Put an apostrophe before a value a spreadsheet would evaluate."),
               QV_F(batch_rows, "Rows per INSERT statement."));
QV_RECORD(qv::Settings, "quorvantel_core::settings", "A person's preferences for this installation.",
          QV_F(color_scheme, "Which family of colour tokens is in force."),
          QV_F(accent, "The colour scale of the accent."), QV_F(neutral, "The grey scale."),
          QV_F(theme, "The chosen theme's name; null for the shipped look."),
          QV_F(font_body, "The interface's font family; null for the shipped stack."),
          QV_F(font_mono, "The fixed-width font family; null for the shipped stack."),
          QV_F(font_scale, "Type size in per cent, 75 to 200."),
          QV_F(fetch_row_limit, "Rows one read brings back (one page)."),
          QV_F(fetch_byte_limit, "The byte bound of one read."),
          QV_F(keymap, "Command id to key chord, over the shipped keys."),
          QV_F(tree_group_at, "Names sharing a prefix worth a folder; 0 for none."),
          QV_F(grid_striped_rows, "Every other result row is tinted."),
          QV_F(grid_row_height, "Result row height in pixels, 16 to 48."),
          QV_F(grid_null_text, "What a NULL is drawn and copied as."),
          QV_F(tree_row_counts, "The tree draws row counts beside tables."),
          QV_F(editor_word_wrap, "Long statements fold at the pane's edge."),
          QV_F(editor_tab_width, "Tab width and indent, 1 to 16."),
          QV_F(font_ligatures, "The SQL pane and the grid draw ligatures."),
          QV_F(reduce_motion, "This window holds still."),
          QV_F(editor_font_scale, "The SQL pane's size in per cent on top of fontScale, 75 to 200."),
          QV_F(editor_line_numbers, "The SQL pane draws line numbers."),
          QV_F(editor_suggestions, "When the completion list opens."),
          QV_F(editor_keyword_case, "What formatting does to keywords."),
          QV_F(log_level, "The log's level word."),
          QV_F(new_connection_access, "What a new connection starts as."),
          QV_F(session_commit_mode, "What a session on an ordinary connection commits as."),
          QV_F(connect_timeout_secs, "Seconds a connection may take to open."),
          QV_F(time_zone, "The zone timestamps are drawn in; null for the machine's."),
          QV_F(export_options, "What the export dialog was last left holding."),
          QV_F(secret_store, "Which store holds the connection passwords."),
          QV_F(secrets_relock_minutes, "Idle minutes before the secret file locks again; 0 never."),
          QV_F(confirm_runs, "When the run key asks before sending."), QV_F(tree_sort, "The tree's order."),
          QV_F(grid_digit_groups, "Long numbers are drawn in digit groups."),
          QV_F(language, "The interface's language."),
          QV_F(show_system_objects, "The tree draws what a server keeps for itself."),
          QV_F(idle_disconnect_minutes, "Idle minutes before a session is closed; 0 never."),
          QV_F(date_format, "How a date is written; empty for the server's form."),
          QV_F(time_format, "How a clock is written; empty for the server's form."),
          QV_F(crash_reports, "Whether crashes are reported; null while nobody was asked."),
          QV_F(usage_counts, "Whether usage is counted; null while nobody was asked."),
          QV_F(check_updates, "Whether to ask once a day for a newer release."));
