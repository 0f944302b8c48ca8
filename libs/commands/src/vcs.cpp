#include "qv/commands/vcs.h"

#include <string>
#include <utility>
#include <variant>

#include "qv/commands/files.h"
#include "qv/commands/records.h"
#include "qv/commands/workspace.h"
#include "qv/core/text_util.h"
#include "qv/runtime/task.h"
#include "qv/shell/dialogs.h"
#include "qv/vcs/git.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace {

using boost::asio::awaitable;

// The checks every command makes on its own task before anything touches the
// file, the store or git: a path the dialogs handed out first, then its shape.
Result<void, AppError> checked_script(const VcsServices& sv, std::string_view path) {
  if (!sv.chosen) return err(AppError::refused(std::string(kNotChosen)));
  if (auto chosen = require_chosen_file(*sv.chosen, path); !chosen) return chosen;
  if (auto shape = checked_path(path); !shape) return err(shape.error());
  return {};
}

// Runs `job` (answering Result<T, AppError>) on the blocking pool.
template <class F>
awaitable<Answer> on_pool(const VcsServices& sv, F job) {
  auto waiting = rt::run_blocking(*sv.runtime, std::move(job));
  auto done = co_await std::move(waiting);
  if (!done) co_return answer_error(AppError::internal(std::string(done.error().text())));
  co_return answer(*done);
}

ScriptVcs state_of(store::Store& st, const std::string& path) {
  ScriptVcs out;
  if (auto trusted = trusted_repository_of(st, path); !trusted) {
    out.absent = trusted.error();
    return out;
  }
  auto state = vcs::file_state(path);
  if (!state) out.absent = state.error();
  else out.state = *state;
  return out;
}

Result<std::string, AppError> diff_of(store::Store& st, const std::string& path) {
  if (auto trusted = trusted_repository_of(st, path); !trusted) return err(git_refusal(trusted.error()));
  auto diff = vcs::file_diff(path);
  if (!diff) return err(git_refusal(diff.error()));
  return std::move(*diff);
}

Result<void, AppError> commit_of(store::Store& st, const std::string& path, const std::string& message) {
  if (auto trusted = trusted_repository_of(st, path); !trusted) return err(git_refusal(trusted.error()));
  auto done = vcs::commit_file(path, message);
  if (done) return {};
  if (auto* reason = std::get_if<NoState>(&done.error())) return err(git_refusal(*reason));
  // git's reason line as git wrote it: the folder it names (a lock file left
  // behind, a hook) is what the person needs to find. It is the answer to
  // their window only; nothing here logs it.
  return err(AppError::refused(std::string(msg::kNotCommitted) + std::get<std::string>(done.error())));
}

}  // namespace

void register_vcs(Dispatcher& d, VcsServices services) {
  auto sv = std::make_shared<VcsServices>(std::move(services));

  d.on_async("script_state", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (auto ok = checked_script(*sv, *path); !ok) co_return answer_error(ok.error());
    auto job = [store = sv->store, p = std::move(*path)]() -> Result<ScriptVcs, AppError> {
      return state_of(*store, p);
    };
    co_return co_await on_pool(*sv, std::move(job));
  });

  d.on_async("script_diff", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (auto ok = checked_script(*sv, *path); !ok) co_return answer_error(ok.error());
    auto job = [store = sv->store, p = std::move(*path)] { return diff_of(*store, p); };
    co_return co_await on_pool(*sv, std::move(job));
  });

  d.on_async("commit_script", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    auto message = c.arg<std::string>("message");
    if (!message) co_return Answer::refused(message.error());
    if (auto ok = checked_script(*sv, *path); !ok) co_return answer_error(ok.error());
    std::string trimmed(text::trim_white_space(*message));
    if (trimmed.empty()) co_return answer_error(AppError::refused(std::string(msg::kEmptyMessage)));
    auto job = [store = sv->store, p = std::move(*path), m = std::move(trimmed)] { return commit_of(*store, p, m); };
    co_return co_await on_pool(*sv, std::move(job));
  });

  d.on_async("trust_repository", [sv](Call& c) -> awaitable<Answer> {
    auto path = c.arg<std::string>("path");
    if (!path) co_return Answer::refused(path.error());
    if (auto ok = checked_script(*sv, *path); !ok) co_return answer_error(ok.error());
    // One read-modify-write of the list under the store's lock, so two
    // consents given at the same moment both stay.
    auto job = [store = sv->store, p = std::move(*path)]() -> Result<void, AppError> {
      auto trusted = trust_repository_of(*store, p);
      if (!trusted) return err(trusted.error());
      return {};
    };
    co_return co_await on_pool(*sv, std::move(job));
  });
}

}  // namespace qv::commands
