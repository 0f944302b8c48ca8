// Client libraries a connection kind loads at run time and this build does
// not carry: the Oracle Instant Client, "libclntsh.so" or "libclntsh.so."
// and more (case-sensitive), looked for where the dynamic loader would look,
// without loading it. Only the bare file name is answered.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::diag {

inline constexpr std::string_view kOracleClientFile = "libclntsh.so";

// "libclntsh.so" itself, or "libclntsh.so." followed by anything.
bool names_oracle_client(std::string_view entry);

// Where the loader looks, in its order.
struct LibrarySearch {
  std::optional<std::string> ld_library_path;  // the variable's value; its absolute entries only
  std::filesystem::path ld_so_conf = "/etc/ld.so.conf";
  std::vector<std::filesystem::path> system_folders;  // the loader's own folders
};

// The loader's folders on this machine: /lib and /usr/lib with their
// multiarch and 64-bit forms.
std::vector<std::filesystem::path> system_library_folders();

// The folders named by an ld.so.conf file, "include" lines (with their
// patterns) followed, in order.
std::vector<std::filesystem::path> ld_so_conf_folders(const std::filesystem::path& conf);

// The first matching entry's name, or none.
std::optional<std::string> find_foreign_library(const LibrarySearch& search);

// The search this process would make (LD_LIBRARY_PATH as it is set now).
LibrarySearch this_process_search();

}  // namespace qv::diag
