// What `list_themes` answers: the themes a person can choose from, and every
// theme file that is not offered, by its bare file name and the reason.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/result.h"
#include "qv/core/workspace.h"

namespace qv {

struct SkippedTheme {
  std::string file;  // the bare file name, never a path
  ThemeSkip reason = ThemeSkip::Unreadable;
  friend bool operator==(const SkippedTheme&, const SkippedTheme&) = default;
};

struct ThemeReport {
  std::vector<ThemeDocument> themes;
  std::vector<SkippedTheme> skipped;
  friend bool operator==(const ThemeReport&, const ThemeReport&) = default;
};

// Makes the themes folder, with any missing parents, when it is not there;
// the folder itself is made private to its owner (0700), since the themes
// are the person's own. Something that is no folder standing at the name is
// the file system's "File exists", as making the folder there would answer.
std::error_code make_themes_folder(const std::filesystem::path& folder);

// Reads the themes folder into a report, making the folder (0700) when it is
// missing. Theme files are the entries named "<stem>.json" with a non-empty
// stem (the extension compared exactly) and a name in UTF-8, taken in byte
// order of their names; each lands in one list, skipped for the first reason
// that applies: unreadable, notJson, unnamed, notAColour, duplicate. A
// folder that cannot be listed gives an empty report. Fails, with a sentence
// naming no path, only when the folder cannot be made.
Result<ThemeReport, std::string> scan_themes_folder(const std::filesystem::path& folder);

}  // namespace qv

QV_RECORD(qv::SkippedTheme, "quorvantel_core::theme", "One file in the themes folder that is not offered as a theme.",
          QV_F(file, "The file's own name, never the folder it is in."),
          QV_F(reason, "Why the file is not offered."));
QV_RECORD(qv::ThemeReport, "quorvantel_core::theme",
          "What a person has to choose from, and what they have to be told. The themes and the theme files that are not themes, both in file-name order.",
          QV_F(themes, "Every theme document that passed its checks, one per theme name."),
          QV_F(skipped, "Every theme file that is not offered, with its reason."));
