#include "qv/diag/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "qv/diag/messages.h"
#include "qv/diag/minisign.h"
#include "qv/store/log.h"

namespace qv::diag {

namespace fs = std::filesystem;

namespace {

// Whether a relative name stays inside the folder it is read from: no
// empty name, no absolute one, no ".." anywhere.
bool inside_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t p = 0;
  while (p <= name.size()) {
    std::size_t e = name.find('/', p);
    std::string_view part = name.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
    if (part == "..") return false;
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  return true;
}

std::string without_dot_slash(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  return name;
}

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

// What an entry may still take of the package's bound.
struct Budget {
  std::uint64_t bytes_left = kMaxUnpackedBytes;
  std::uint64_t entries_left = kMaxPackageEntries;
};

// Reads an entry's data blocks and hands each to `put` (bytes, size, offset).
// The size the entry declares is its whole size: more than the bound is
// refused before a byte is read, and the bytes read must add up to it (a
// sparse entry's holes are never written, and such an entry is not one a
// release of this program holds).
Result<void, std::string> declared_fits(archive_entry* e, const Budget& budget) {
  const la_int64_t declared = archive_entry_size_is_set(e) != 0 ? archive_entry_size(e) : 0;
  if (declared < 0 || static_cast<std::uint64_t>(declared) > budget.bytes_left)
    return err(std::string(msg::kPackageUnpacksTooLarge));
  return {};
}

template <class Put>
Result<void, std::string> read_blocks(archive* a, archive_entry* e, Budget& budget, Put put) {
  if (auto fits = declared_fits(e, budget); !fits) return fits;
  const bool sized = archive_entry_size_is_set(e) != 0;
  const la_int64_t declared = sized ? archive_entry_size(e) : 0;
  const void* buf;
  size_t size;
  la_int64_t offset;
  std::uint64_t written = 0;
  la_int64_t expected_offset = 0;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return err(std::string("the package could not be read: ") + archive_error_string(a));
    if (size == 0) continue;
    // Blocks come in order and back to back; a gap is a hole.
    if (offset != expected_offset) return err(std::string(msg::kEntryNotWhole));
    if (size > budget.bytes_left) return err(std::string(msg::kPackageUnpacksTooLarge));
    budget.bytes_left -= size;
    written += size;
    expected_offset = offset + static_cast<la_int64_t>(size);
    if (auto w = put(static_cast<const char*>(buf), size, offset); !w) return w;
  }
  if (sized && written != static_cast<std::uint64_t>(declared)) return err(std::string(msg::kEntryNotWhole));
  return {};
}

// Where a package's entries go: the folder of the new version, or nowhere
// when the package is only looked through before it is kept.
class Place {
 public:
  virtual ~Place() = default;
  // The folders a named entry lies in, made when missing.
  virtual Result<void, std::string> parents(const std::string& name) = 0;
  virtual Result<void, std::string> folder(const std::string& name) = 0;
  virtual Result<void, std::string> file(archive* a, archive_entry* e, const std::string& name, mode_t mode,
                                         Budget& budget) = 0;
  virtual Result<void, std::string> link(const std::string& name, const char* to) = 0;
};

class Folder final : public Place {
 public:
  explicit Folder(fs::path into) : into_(std::move(into)) {}
  Result<void, std::string> parents(const std::string& name) override {
    if (auto slash = name.rfind('/'); slash != std::string::npos) {
      std::error_code mk;
      fs::create_directories(into_ / name.substr(0, slash), mk);
      if (mk) return err("a folder of the package could not be made");
    }
    return {};
  }
  Result<void, std::string> folder(const std::string& name) override {
    const fs::path target = into_ / name;
    if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return err("a folder of the package could not be made");
    struct stat sb {};
    if (::lstat(target.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
      return err("the package holds a folder where another entry stands");
    return {};
  }
  Result<void, std::string> file(archive* a, archive_entry* e, const std::string& name, mode_t mode,
                                 Budget& budget) override;
  Result<void, std::string> link(const std::string& name, const char* to) override {
    if (::symlink(to, (into_ / name).c_str()) != 0) return err("a link of the package could not be made");
    return {};
  }

 private:
  fs::path into_;
};

Result<void, std::string> Folder::file(archive* a, archive_entry* e, const std::string& name, mode_t mode,
                                       Budget& budget) {
  // Refused before a file is made for it.
  if (auto fits = declared_fits(e, budget); !fits) return fits;
  int fd = ::open((into_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return err(std::string("an entry of the package could not be written: ") + std::strerror(errno));
  std::uint64_t written = 0;
  auto put = [&](const char* p, std::size_t size, la_int64_t offset) -> Result<void, std::string> {
    if (::lseek(fd, offset, SEEK_SET) < 0) return err("an entry of the package could not be written");
    while (size > 0) {
      ssize_t n = ::write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return err("an entry of the package could not be written");
      p += n;
      size -= std::size_t(n);
      written += std::uint64_t(n);
    }
    return {};
  };
  if (auto r = read_blocks(a, e, budget, put); !r) {
    ::close(fd);
    return r;
  }
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || static_cast<std::uint64_t>(sb.st_size) != written) {
    ::close(fd);
    return err(std::string(msg::kEntryNotWhole));
  }
  // The umask must not decide what the launcher may do.
  (void)::fchmod(fd, mode);
  // On the disk before the link can name it: a start after a power cut
  // finds the old version or the whole new one.
  if (::fsync(fd) != 0) {
    ::close(fd);
    return err("an entry of the package could not be written");
  }
  if (::close(fd) != 0) return err("an entry of the package could not be written");
  return {};
}

// The entries as the folder would take them, kept by name only: what a
// package would make, and what it would be refused for, without a byte on
// the disk.
class Survey final : public Place {
 public:
  Result<void, std::string> parents(const std::string& name) override {
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const std::string up = name.substr(0, slash);
      auto it = kinds_.find(up);
      if (it == kinds_.end()) kinds_[up] = Kind::Folder;
      else if (it->second == Kind::File) return err("a folder of the package could not be made");
    }
    return {};
  }
  Result<void, std::string> folder(const std::string& name) override {
    auto [it, fresh] = kinds_.emplace(name, Kind::Folder);
    if (!fresh && it->second != Kind::Folder) return err("the package holds a folder where another entry stands");
    return {};
  }
  Result<void, std::string> file(archive* a, archive_entry* e, const std::string& name, mode_t mode,
                                 Budget& budget) override {
    if (!kinds_.emplace(name, Kind::File).second)
      return err(std::string("an entry of the package could not be written: ") + std::strerror(EEXIST));
    if (mode & S_IXUSR) runnable_.insert(name);
    return read_blocks(a, e, budget,
                       [](const char*, std::size_t, la_int64_t) -> Result<void, std::string> { return {}; });
  }
  Result<void, std::string> link(const std::string& name, const char* to) override {
    if (!kinds_.emplace(name, Kind::Link).second) return err("a link of the package could not be made");
    links_[name] = to;
    return {};
  }
  // Whether the launcher would be a runnable file, through links inside the
  // folder as the system would follow them.
  bool runs(std::string name) const {
    for (int hops = 0; hops < 40; ++hops) {
      auto it = kinds_.find(name);
      if (it == kinds_.end()) return false;
      if (it->second == Kind::File) return runnable_.contains(name);
      if (it->second != Kind::Link) return false;
      const std::string& to = links_.at(name);
      auto slash = name.rfind('/');
      name = (fs::path(slash == std::string::npos ? "" : name.substr(0, slash)) / to).lexically_normal().string();
    }
    return false;
  }

 private:
  enum class Kind : std::uint8_t { Folder, File, Link };
  std::map<std::string, Kind> kinds_;
  std::map<std::string, std::string> links_;
  std::set<std::string> runnable_;
};

// Reads every entry of the package into `place`, refusing what a release
// never holds. The error names why, never a path of the machine.
Result<void, std::string> unpack_into(std::string_view package, Place& place) {
  ArchiveReader r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_memory(r.a, package.data(), package.size()) != ARCHIVE_OK)
    return err(std::string("the package is not a gzip-compressed tar archive: ") + archive_error_string(r.a));
  archive_entry* e;
  Budget budget;
  for (;;) {
    int st = archive_read_next_header(r.a, &e);
    if (st == ARCHIVE_EOF) break;
    if (st != ARCHIVE_OK && st != ARCHIVE_WARN)
      return err(std::string("the package could not be read: ") + archive_error_string(r.a));
    if (budget.entries_left == 0) return err(std::string(msg::kPackageUnpacksTooLarge));
    --budget.entries_left;
    // A sparse entry is written in pieces with holes between them: not a
    // file of a release, and one the bound of its real size cannot see.
    if (archive_entry_sparse_count(e) > 0) return err(std::string(msg::kEntryNotWhole));
    const char* raw = archive_entry_pathname(e);
    std::string name = without_dot_slash(raw ? raw : "");
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") continue;
    if (!inside_name(name)) return err("the package holds an entry whose name leaves its folder");
    // An entry may come before the folders it lies in.
    if (auto p = place.parents(name); !p) return p;
    const mode_t type = archive_entry_filetype(e);
    // Only the permission bits a program needs: no set-id bits, no owner.
    const mode_t mode = archive_entry_perm(e) & 0755;
    if (archive_entry_hardlink(e)) return err("the package holds a hard link");
    if (type == AE_IFDIR) {
      if (auto f = place.folder(name); !f) return f;
    } else if (type == AE_IFREG) {
      if (auto w = place.file(r.a, e, name, mode | 0600, budget); !w) return w;
    } else if (type == AE_IFLNK) {
      const char* to = archive_entry_symlink(e);
      // A link may only point down into the folder: with no absolute target
      // and no "..", no chain of links can climb out of it.
      if (!to || !inside_name(to)) return err("the package holds a link that leaves its folder");
      if (auto l = place.link(name, to); !l) return l;
    } else {
      return err("the package holds a device, a FIFO or a socket");
    }
  }
  return {};
}

// Flushes a folder's own entries (the names in it) to the disk.
bool sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Every folder under `root`, and `root` itself, flushed.
bool sync_folders(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec) && !sync_folder(it->path())) return false;
  }
  return !ec && sync_folder(root);
}

}  // namespace

fs::path running_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::optional<fs::path> install_root_of(const fs::path& exe) {
  if (exe.filename() != "quorvantel") return std::nullopt;
  fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  fs::path version = bin.parent_path();
  fs::path versions = version.parent_path();
  if (versions.filename() != "versions") return std::nullopt;
  fs::path root = versions.parent_path();
  std::error_code ec;
  if (!fs::is_symlink(root / "current", ec)) return std::nullopt;
  return root;
}

Result<void, std::string> unpack_package(std::string_view package, const fs::path& into) {
  std::error_code ec;
  if (!fs::create_directory(into, ec) || ec) return err("the folder of the new version could not be made");
  ::chmod(into.c_str(), 0755);
  Folder folder(into);
  return unpack_into(package, folder);
}

Result<void, std::string> check_package(std::string_view package) {
  Survey survey;
  if (auto u = unpack_into(package, survey); !u) return u;
  if (!survey.runs(std::string(kLauncher))) return err(std::string(msg::kNoLauncher));
  return {};
}

Result<fs::path, std::string> install_package(const fs::path& root, std::string_view version,
                                              std::string_view package) {
  if (!inside_name(version) || version.find('/') != std::string_view::npos || version.starts_with("."))
    return err("the release's version cannot name a folder");
  const fs::path versions = root / "versions";
  const fs::path partial = versions / ("." + std::string(version) + ".partial");
  const fs::path final_dir = versions / std::string(version);
  std::error_code ec;
  fs::remove_all(partial, ec);
  if (auto u = unpack_package(package, partial); !u) {
    fs::remove_all(partial, ec);
    return err(u.error());
  }
  struct stat sb {};
  if (::stat((partial / kLauncher).c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || !(sb.st_mode & S_IXUSR)) {
    fs::remove_all(partial, ec);
    return err(std::string(msg::kNoLauncher));
  }
  if (!sync_folders(partial)) {
    fs::remove_all(partial, ec);
    return err("the new version could not be written to the disk");
  }
  // A folder of this version left by an earlier attempt is set aside, not
  // removed, until the new one has taken its place; the link never names
  // it while it is not current.
  const fs::path aside = versions / ("." + std::string(version) + ".old");
  bool set_aside = false;
  if (fs::exists(final_dir, ec)) {
    std::error_code cur_ec;
    if (fs::equivalent(final_dir, root / "current", cur_ec)) {
      fs::remove_all(partial, ec);
      return err("that version is the one in use");
    }
    fs::remove_all(aside, ec);
    fs::rename(final_dir, aside, ec);
    if (ec) {
      fs::remove_all(partial, ec);
      return err("the new version could not take its place");
    }
    set_aside = true;
  }
  fs::rename(partial, final_dir, ec);
  if (ec) {
    fs::remove_all(partial, ec);
    if (set_aside) fs::rename(aside, final_dir, ec);
    return err("the new version could not take its place");
  }
  if (set_aside) fs::remove_all(aside, ec);
  (void)sync_folder(versions);
  const fs::path fresh = root / ".current.new";
  fs::remove(fresh, ec);
  fs::create_directory_symlink(fs::path("versions") / std::string(version), fresh, ec);
  if (ec) return err("the link to the new version could not be made");
  // rename() over the old link is the one atomic step: a start at any moment
  // finds either the old version or the new one.
  if (::rename(fresh.c_str(), (root / "current").c_str()) != 0) {
    fs::remove(fresh, ec);
    return err("the link to the new version could not be swapped");
  }
  (void)sync_folder(root);
  return root / "current" / kLauncher;
}

std::optional<fs::path> install_pending_update(UpdateSlots& slots, const InstallSetup& setup) {
  if (!slots.install_at_exit.exchange(false)) return std::nullopt;
  std::optional<DownloadedUpdate> kept;
  {
    std::lock_guard l(slots.downloaded_m);
    kept = std::move(slots.downloaded_update);
    slots.downloaded_update.reset();
  }
  if (!kept) return std::nullopt;
  // Why it was not installed goes into the log with the failure.
  auto fail = [&](std::string reason) -> std::optional<fs::path> {
    store::log_event({store::LogLevel::Error,
                      std::string(msg::kUpdatesTarget),
                      std::string(msg::kNotInstalled),
                      {{"reason", std::move(reason)}}});
    if (setup.root) return *setup.root / "current" / kLauncher;
    return setup.running;
  };
  if (auto v = verify_minisign(kept->bytes, kept->release.signature, setup.public_key, kept->release.version); !v)
    return fail(v.error());
  if (!setup.root) return fail(std::string(msg::kNoLayout));
  auto installed = install_package(*setup.root, kept->release.version, kept->bytes);
  if (!installed) return fail(installed.error());
  store::log_event({store::LogLevel::Info,
                    std::string(msg::kUpdatesTarget),
                    std::string(msg::kInstalled),
                    {{"version", kept->release.version}}});
  return *installed;
}

}  // namespace qv::diag
