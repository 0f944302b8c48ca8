// The colour themes kept as files in the themes folder beside the settings:
// list_themes answers every theme on offer and every file that is not one,
// create_theme writes a new numbered file from a document composed in the
// settings window, reveal_themes_folder shows the folder in the file manager.
#pragma once

#include <filesystem>

#include "qv/commands/dispatcher.h"

namespace qv::commands {

// The most characters a theme's trimmed name may have, and the most file
// numbers create_theme tries.
inline constexpr std::size_t kThemeNameMost = 64;
inline constexpr int kThemeTries = 1000;

struct ThemeServices {
  rt::Runtime* runtime = nullptr;
  std::filesystem::path folder;  // the themes folder itself
};

void register_themes(Dispatcher& d, ThemeServices services);

// The font families the machine's font configuration lists, each once, by name.
std::vector<std::string> font_families();

}  // namespace qv::commands
