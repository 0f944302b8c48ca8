#include "qv/commands/script_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "qv/commands/files.h"
#include "qv/commands/workspace.h"
#include "qv/runtime/task.h"
#include "qv/shell/dialogs.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace {

using boost::asio::awaitable;

// The targets being written right now. The part file's name is fixed by the
// target's, so a second write to the same target waits for the first rather
// than removing its part file from under it.
class BusyTargets {
 public:
  class Turn {
   public:
    Turn(BusyTargets& owner, std::string target) : owner_(owner), target_(std::move(target)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { owner_.release(target_); }

   private:
    BusyTargets& owner_;
    std::string target_;
  };

  std::string take(std::string_view target) {
    std::unique_lock lock(mutex_);
    std::string key(target);
    freed_.wait(lock, [&] { return !busy_.contains(key); });
    busy_.insert(key);
    return key;
  }

 private:
  void release(const std::string& target) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(target);
    }
    freed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::string> busy_;
};

BusyTargets& busy_targets() {
  static BusyTargets targets;
  return targets;
}

Result<void, AppError> chosen_or_refused(const ScriptFileServices& sv, std::string_view path) {
  if (!sv.chosen) return err(AppError::refused(std::string(kNotChosen)));
  return require_chosen_file(*sv.chosen, path);
}

template <class F>
awaitable<Answer> on_pool(const ScriptFileServices& sv, F job) {
  auto waiting = rt::run_blocking(*sv.runtime, std::move(job));
  auto done = co_await std::move(waiting);
  if (!done) co_return answer_error(AppError::internal(std::string(done.error().text())));
  co_return answer(*done);
}

}  // namespace

std::string encode_script_text(std::string_view text, bool bom, Endings endings) {
  std::string out;
  out.reserve(text.size() + 3);
  if (bom) out.append("\xEF\xBB\xBF");
  if (endings != Endings::Crlf) {
    out.append(text);
    return out;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // written with its LF below
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

Result<ScriptText, AppError> read_script_at(std::string_view path) {
  auto bytes = read_script_file(path);
  if (!bytes) return err(bytes.error());
  return decode_script_text(*bytes);
}

Result<void, AppError> write_script_at(std::string_view path, std::string_view bytes) {
  BusyTargets::Turn turn(busy_targets(), busy_targets().take(path));
  struct stat before {};
  const bool replacing = ::stat(std::string(path).c_str(), &before) == 0 && S_ISREG(before.st_mode);
  auto opened = open_export_file(path);
  if (!opened) return err(opened.error());
  PartFile f = std::move(*opened);
  auto fail = [&f](AppError e) -> Result<void, AppError> {
    f.abandon();
    return err(std::move(e));
  };
  // The new file takes the old one's place, so it keeps who may read it: a
  // script kept private stays private.
  if (replacing && ::fchmod(f.fd, before.st_mode & 07777) != 0) return fail(AppError::internal(std::strerror(errno)));
  if (auto w = f.write(bytes); !w) return fail(w.error());
  if (auto s = f.sync(); !s) return fail(s.error());
  return finish_export_file(std::move(f));
}

Result<ScriptsBeside, AppError> read_scripts_beside_at(std::string_view path, std::size_t most) {
  if (auto checked = check_export_path(path); !checked) return err(checked.error());
  auto names = list_scripts_beside(path);
  if (!names) return err(names.error());
  if (names->size() > most)
    return err(AppError::refused(std::string(msg::kFolderHolds) + std::to_string(names->size()) +
                                 " scripts and this looks in " + std::to_string(most)));
  const std::string_view p = path;
  const std::string folder(p.substr(0, p.rfind('/') + 1));
  ScriptsBeside out;
  for (auto& name : *names) {
    // read_script_file refuses a folder and opens without waiting, so a FIFO
    // or a device named like a script is listed as unreadable, never waited on.
    auto text = read_script_at(folder + name);
    if (text) out.documents.push_back(ScriptBeside{std::move(name), std::move(text->text)});
    else out.unreadable.push_back(std::move(name));
  }
  return out;
}

void register_script_files(Dispatcher& d, ScriptFileServices services) {
  auto sv = std::make_shared<ScriptFileServices>(std::move(services));

  d.on_async("read_script", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (auto ok = chosen_or_refused(*sv, *path); !ok) co_return answer_error(ok.error());
    auto job = [store = sv->store, p = std::move(*path)]() -> Result<ScriptText, AppError> {
      auto read = read_script_at(p);
      // Only a file that was really read goes on the recent list; a row that
      // fails to write is not a failure to open the file.
      if (read && store) (void)remember_recent_script(*store, p);
      return read;
    };
    co_return co_await on_pool(*sv, std::move(job));
  });

  d.on_async("write_script", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    auto text = c.arg<std::string>("text");
    if (!text) co_return Answer::refused(text.error());
    auto bom = c.arg<bool>("bom");
    if (!bom) co_return Answer::refused(bom.error());
    auto endings = c.arg<Endings>("endings");
    if (!endings) co_return Answer::refused(endings.error());
    if (auto ok = chosen_or_refused(*sv, *path); !ok) co_return answer_error(ok.error());
    auto job = [store = sv->store, p = std::move(*path), t = std::move(*text), b = *bom,
                e = *endings]() -> Result<void, AppError> {
      auto written = write_script_at(p, encode_script_text(t, b, e));
      if (written && store) (void)remember_recent_script(*store, p);
      return written;
    };
    co_return co_await on_pool(*sv, std::move(job));
  });

  d.on_async("read_scripts_beside", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (auto ok = chosen_or_refused(*sv, *path); !ok) co_return answer_error(ok.error());
    auto job = [p = std::move(*path)] { return read_scripts_beside_at(p); };
    co_return co_await on_pool(*sv, std::move(job));
  });
}

}  // namespace qv::commands
