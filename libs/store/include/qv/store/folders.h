// The program's own folders (XDG base folders) and the move of a data folder
// left under the name earlier builds used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::store {

// The folder name under each XDG base folder.
inline constexpr std::string_view app_folder_name = "quorvantel";
// The name earlier builds used for their data folder.
inline constexpr std::string_view former_app_folder_name = "quorvantel-client";

// $XDG_DATA_HOME/quorvantel (or ~/.local/share/quorvantel): the store, its
// copies and the secret file.
std::filesystem::path data_folder();
// $XDG_CONFIG_HOME/quorvantel (or ~/.config/quorvantel): settings, themes.
std::filesystem::path config_folder();
// $XDG_STATE_HOME/quorvantel (or ~/.local/state/quorvantel): logs, crash records.
std::filesystem::path state_folder();

// Creates the folder and every missing parent, each new one with mode 0700.
// Answers the operating system's error text.
Result<void, std::string> make_private_dirs(const std::filesystem::path& folder);

// Moves a data folder left under the former name (a sibling of the current
// one) to the current name and answers the folder to use. Never fails: on
// any error the former folder is answered so the start runs on the data
// where it lies; with no store anywhere the current folder is answered.
std::filesystem::path move_data_folder(const std::filesystem::path& app_data_folder,
                                       std::string_view current_name = app_folder_name,
                                       std::string_view former_name = former_app_folder_name);

// Copies the source tree under the target (files replaced); the first error
// stops it and is answered, what was copied stays.
Result<void, std::string> copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves the source's entries into the target without disturbing what the
// target holds; the store file moves last and replaces the target's.
Result<void, std::string> merge_folder(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace qv::store
