// Installing a downloaded package at exit. The program lives in
// <root>/versions/<version>/ with the link <root>/current naming the version
// in use (the root is read from the executable's real path). A package is a
// .tar.gz of the program's folder: it is unpacked into
// <root>/versions/<version> (refusing "..", absolute names, links that could
// leave the folder, devices and FIFOs, and setting no owner), its launcher
// must be there, and then the link is swapped atomically; the previous
// version stays beside it. No code of the package runs before the restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/result.h"
#include "qv/diag/update_slots.h"

namespace qv::diag {

inline constexpr std::string_view kLauncher = "bin/quorvantel";

// The most a package may unpack to. The program's folder (the launcher, its
// libraries, the DuckDB library and the pages) is a few hundred megabytes;
// a package that unpacks to more is a compression bomb, not a release, and
// would fill the disk before it could be refused.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;
// The most entries a package may hold: a release has a few hundred files,
// and millions of empty ones would use up the file system's inodes.
inline constexpr std::uint64_t kMaxPackageEntries = 100000;

// The root of the layout for the executable at `exe` (its real path), or
// none when the executable is not at <root>/versions/<v>/bin/quorvantel
// beside a link <root>/current.
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& exe);

// The running executable's real path (/proc/self/exe).
std::filesystem::path running_executable();

// Unpacks `package` into `into` (which must not exist yet). The error names
// why an entry was refused, never a path of the machine.
Result<void, std::string> unpack_package(std::string_view package, const std::filesystem::path& into);

// Reads the whole package as unpack_package would, writing nothing: the
// reason it would be refused (the same words), or nothing when it would
// unpack whole with its launcher. install_update asks this before it keeps a
// package, so that a package refused at exit is not answered as installed.
Result<void, std::string> check_package(std::string_view package);

// Unpacks into <root>/versions/<version>, checks the launcher and swaps the
// link. Answers the launcher to restart: <root>/current/bin/quorvantel.
Result<std::filesystem::path, std::string> install_package(const std::filesystem::path& root, std::string_view version,
                                                           std::string_view package);

struct InstallSetup {
  std::string public_key;                     // the build's update-signature key
  std::optional<std::filesystem::path> root;  // the layout's root, when the program runs from one
  std::filesystem::path running;              // the executable to start again when nothing new was installed
};

// The exit's install step. When install_at_exit was set (taken back at
// once) and a package is kept: checks its signature again, installs it,
// and answers the launcher to restart (the new one, or the running one after
// a failure, which is logged as "the downloaded update could not be
// installed"). None: a plain exit.
std::optional<std::filesystem::path> install_pending_update(UpdateSlots& slots, const InstallSetup& setup);

}  // namespace qv::diag
