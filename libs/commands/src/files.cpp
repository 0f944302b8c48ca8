#include "qv/commands/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "qv/core/regular_file.h"
#include "qv/process/spawn.h"
#include "qv/shell/dialogs.h"
#include "qv/commands/messages.h"
#include "qv/core/ascii_case.h"

namespace qv::commands {

namespace {

std::string os_text(int e) { return std::strerror(e); }

std::atomic<RenameFn> g_rename{&::rename};

int replace_target(const std::string& part, const std::string& target) {
  return g_rename.load()(part.c_str(), target.c_str());
}

AppError os_error(int e) { return AppError::internal(os_text(e)); }

// Follows links; false when the file system cannot answer.
bool is_directory(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct FileSentences {
  std::string_view relative;
  std::string_view directory;
  std::string_view too_large;
  bool missing_is_no_file;
};

constexpr FileSentences kScript{
    "opening a script needs an absolute path, and this one is relative",
    "that path is a directory, and a script is a file",
    "that file is larger than a script this application can edit, so it was not read at all", true};
constexpr FileSentences kLoad{
    "a load needs an absolute path, and this one is relative", "that path is a directory, and a load needs a file",
    "that file is larger than this application loads in one go, so it was not read at all", false};
constexpr FileSentences kImport{"an import needs an absolute path, and this one is relative",
                                "that path is a directory, and an import needs a file",
                                "that file is far larger than a connection list, so it was not read at all", false};

// Refuses a relative path or a folder before anything is opened, then reads
// through the core's bounded read of a regular file, which opens without
// waiting (a FIFO would otherwise block the open), judges what was opened,
// and never reads more than one byte past the limit; its errors become the
// sentences of this kind of file.
// The bounded read's errno in the sentences of this kind of file.
AppError read_failure(std::string_view path, int e, const FileSentences& s) {
  switch (e) {
    case EINVAL:
      // Not a regular file: a folder that appeared meanwhile keeps its own sentence.
      if (is_directory(path)) return AppError::refused(std::string(s.directory));
      return AppError::refused(std::string(kNotARegularFile));
    case EFBIG: return AppError::refused(std::string(s.too_large));
    case ENOENT:
      if (s.missing_is_no_file) return AppError::no_file(false);
      return os_error(e);
    default: return os_error(e);
  }
}

// The checks made before anything is opened.
Result<void, AppError> check_before_reading(std::string_view path, const FileSentences& s) {
  if (!is_absolute_path(path)) return err(AppError::refused(std::string(s.relative)));
  if (is_directory(path)) return err(AppError::refused(std::string(s.directory)));
  return {};
}

Result<std::string, AppError> read_limited(std::string_view path, std::uint64_t limit, const FileSentences& s) {
  if (auto ok = check_before_reading(path, s); !ok) return err(ok.error());
  auto read = read_regular_file(std::filesystem::path(std::string(path)), static_cast<std::size_t>(limit));
  if (read) return std::move(*read);
  return err(read_failure(path, read.error(), s));
}

std::string file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string folder_of(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool sql_extension(std::string_view name) {
  if (name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  return qv::text::ascii_iequals(ext, "sql");
}

// Replaces bytes that are not valid UTF-8 by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// The part files this process is writing now. Only a part name nobody here
// holds may be removed as a leftover: removing one in use would let its
// writer's rename put the newcomer's half-written file over the target.
class PartsInUse {
 public:
  bool take(const std::string& part) {
    std::lock_guard lock(mutex_);
    return parts_.insert(part).second;
  }
  void give_back(const std::string& part) {
    std::lock_guard lock(mutex_);
    parts_.erase(part);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> parts_;
};

PartsInUse& parts_in_use() {
  static PartsInUse parts;
  return parts;
}

Result<int, AppError> create_part_file(const std::string& part) {
  // O_EXCL with O_CREAT never follows a link at the last component, and
  // O_NOFOLLOW says so twice: a link planted at the part name is not written
  // through.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(part.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    // A part file left by a run that died (or anything planted there):
    // unlink removes the entry itself, never what a link points at.
    if (::unlink(part.c_str()) != 0) return err(os_error(errno));
    fd = ::open(part.c_str(), flags, 0666);
  }
  if (fd < 0) return err(os_error(errno));
  return fd;
}

}  // namespace

// ---- Chosen paths ---------------------------------------------------------------

void remember_chosen_file(shell::ChosenFiles& chosen, std::string path) { chosen.remember(std::move(path)); }

Result<void, AppError> require_chosen_file(const shell::ChosenFiles& chosen, std::string_view path) {
  if (chosen.contains(path)) return {};
  return err(AppError::refused(std::string(kNotChosen)));
}

// ---- Path checks ------------------------------------------------------------------

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string, AppError> checked_path(std::string_view path) {
  if (!is_absolute_path(path)) return err(AppError::refused(std::string(kScript.relative)));
  if (is_directory(path)) return err(AppError::refused(std::string(kScript.directory)));
  return std::string(path);
}

Result<std::string, AppError> read_script_file(std::string_view path) {
  return read_limited(path, MOST_BYTES, kScript);
}
Result<std::string, AppError> read_load_file(std::string_view path) { return read_limited(path, LOAD_BYTES, kLoad); }
Result<std::string, AppError> read_load_file(std::string_view path, std::uint64_t most) {
  return read_limited(path, most, kLoad);
}
Result<LoadFileReader, AppError> open_load_file(std::string_view path, std::uint64_t most) {
  if (auto ok = check_before_reading(path, kLoad); !ok) return err(ok.error());
  auto opened = RegularFileReader::open(std::filesystem::path(std::string(path)), static_cast<std::size_t>(most));
  if (!opened) return err(read_failure(path, opened.error(), kLoad));
  auto file = std::make_shared<RegularFileReader>(std::move(*opened));
  return LoadFileReader(
      [file, path = std::string(path)](char* into, std::size_t room) -> Result<std::size_t, AppError> {
        auto n = file->read(into, room);
        if (!n) return err(read_failure(path, n.error(), kLoad));
        return *n;
      });
}
Result<std::string, AppError> read_import_file(std::string_view path) {
  return read_limited(path, IMPORT_BYTES, kImport);
}

Result<std::string, AppError> check_export_path(std::string_view path) {
  if (!is_absolute_path(path)) return err(AppError::refused(std::string(msg::kExportNeedsAbsolutePath)));
  if (path.back() == '/' || path.back() == '\\') return err(AppError::refused(std::string(msg::kExportNeedsFileName)));
  if (is_directory(path)) return err(AppError::refused(std::string(msg::kPathDirectory)));
  if (!is_directory(folder_of(path))) return err(AppError::refused(std::string(msg::kFolderPathDoesNot)));
  return std::string(path);
}

std::vector<std::string> next_scripts_beside(const std::vector<std::string>& listing, std::string_view own_name) {
  std::vector<std::string> out;
  for (const auto& raw : listing) {
    std::string name = lossy_utf8(raw);
    if (name == own_name) continue;
    if (sql_extension(name)) out.push_back(std::move(name));
  }
  return out;
}

Result<std::vector<std::string>, AppError> list_scripts_beside(std::string_view script) {
  const std::string folder = folder_of(script);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return err(os_error(errno));
  std::vector<std::string> listing;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    listing.emplace_back(n);
  }
  ::closedir(dir);
  auto names = next_scripts_beside(listing, file_name_of(script));
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Part files ------------------------------------------------------------------

std::string part_path_beside(std::string_view target) { return std::string(target) + std::string(kPartSuffix); }

PartFile::PartFile(PartFile&& o) noexcept
    : target(std::move(o.target)), part(std::move(o.part)), fd(o.fd), held(o.held) {
  o.fd = -1;
  o.held = false;
}
PartFile& PartFile::operator=(PartFile&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    if (held) parts_in_use().give_back(part);
    target = std::move(o.target);
    part = std::move(o.part);
    fd = o.fd;
    held = o.held;
    o.fd = -1;
    o.held = false;
  }
  return *this;
}
PartFile::~PartFile() {
  if (fd >= 0) ::close(fd);
  if (held) parts_in_use().give_back(part);
}

Result<void, AppError> PartFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    if (n == 0) return err(AppError::internal(std::string(msg::kFailedWriteWholeBuffer)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, AppError> PartFile::sync() {
  if (::fsync(fd) != 0) return err(os_error(errno));
  return {};
}

Result<void, AppError> PartFile::close() {
  if (fd < 0) return {};
  int r = ::close(fd);
  fd = -1;
  if (r != 0 && errno != EINTR) return err(os_error(errno));
  return {};
}

void PartFile::abandon() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  // Only a part file of this write's own is removed.
  if (held) {
    ::unlink(part.c_str());
    parts_in_use().give_back(part);
    held = false;
  }
}

// A target that is a symbolic link of the person's own to a file is written
// where the link points, as an editor does: renaming the part file over the
// link would leave the file it names unchanged and the link gone. A link
// somebody else made (in a shared folder, say) is replaced, never followed,
// so nobody can point a person's write at another file.
namespace {
std::string followed_own_link(std::string target) {
  struct stat link {};
  if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != ::geteuid()) return target;
  struct stat named {};
  if (::stat(target.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return target;
  char* resolved = ::realpath(target.c_str(), nullptr);
  if (!resolved) return target;
  std::string out(resolved);
  std::free(resolved);
  return out;
}
}  // namespace

Result<PartFile, AppError> open_export_file(std::string_view target) {
  auto checked = check_export_path(target);
  if (!checked) return err(checked.error());
  checked = check_export_path(followed_own_link(std::move(*checked)));
  if (!checked) return err(checked.error());
  PartFile f;
  f.target = std::move(*checked);
  f.part = part_path_beside(f.target);
  if (!parts_in_use().take(f.part)) return err(AppError::refused(std::string(msg::kFileBeingWritten)));
  f.held = true;
  auto fd = create_part_file(f.part);
  if (!fd) return err(fd.error());  // f gives the name back as it goes
  f.fd = *fd;
  return f;
}

Result<void, AppError> finish_export_file(PartFile&& file) {
  PartFile f = std::move(file);
  if (auto c = f.close(); !c) {
    f.abandon();
    return c;
  }
  if (replace_target(f.part, f.target) != 0) {
    int e = errno;
    f.abandon();
    return err(os_error(e));
  }
  return {};
}

Result<void, AppError> write_file_whole(std::string_view target, std::string_view bytes) {
  auto opened = open_export_file(target);
  if (!opened) return err(opened.error());
  PartFile f = std::move(*opened);
  auto fail = [&f](AppError e) -> Result<void, AppError> {
    f.abandon();
    return err(std::move(e));
  };
  if (auto w = f.write(bytes); !w) return fail(w.error());
  if (auto s = f.sync(); !s) return fail(s.error());
  if (auto c = f.close(); !c) return fail(c.error());
  if (replace_target(f.part, f.target) != 0) return fail(os_error(errno));
  return {};
}

void fail_writes_past_size_limit() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

RenameFn set_rename_for_tests(RenameFn fn) { return g_rename.exchange(fn ? fn : &::rename); }

// ---- Shared error texts ---------------------------------------------------------

AppError background_task_error(bool panicked) {
  return AppError::internal(panicked ? "a background task panicked" : "a background task was cancelled");
}

AppError internal_error_from_shell(std::string_view text) { return AppError::internal(std::string(text)); }

std::string_view io_error_kind(int e) {
  switch (e) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ENOSPC:
    case EDQUOT: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EBUSY: return "ResourceBusy";
    case EXDEV: return "CrossesDevices";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case ETIMEDOUT: return "TimedOut";
    case EPIPE: return "BrokenPipe";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EFBIG: return "FileTooLarge";
    case EMLINK: return "TooManyLinks";
    case ETXTBSY: return "ExecutableFileBusy";
    case ESPIPE: return "NotSeekable";
    case ENOSYS:
    case EOPNOTSUPP: return "Unsupported";
    default: return "Other";
  }
}

AppError theme_file_error(int e) { return AppError::internal("the theme: " + std::string(io_error_kind(e))); }

namespace {

constexpr std::string_view kOpener = "xdg-open";
// Long enough for an opener to hand its target on, or to find that it cannot.
constexpr std::chrono::seconds kOpenerWatch{5};
constexpr std::string_view kOpenerFound2 = ")";

}  // namespace

Result<void, AppError> show_with_desktop_opener(std::string_view fixed, const std::filesystem::path& target) {
  auto started = process::start_watched(kOpener, {target.string()}, kOpenerWatch);
  if (!started) return err(AppError::internal(std::string(fixed) + std::string(io_error_kind(started.error()))));
  if (started->failed())
    return err(AppError::internal(std::string(fixed) + std::string(msg::kOpenerFound1) +
                                  std::to_string(started->exit_code) + std::string(kOpenerFound2)));
  return {};
}

AppError internal_error_from_json(const JsonParseError& e) { return AppError::internal(e.message); }

}  // namespace qv::commands
