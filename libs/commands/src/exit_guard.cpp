#include "qv/commands/exit_guard.h"

#include "qv/commands/dispatcher.h"
#include "qv/commands/files.h"
#include "qv/commands/messages.h"
#include "qv/store/recovery.h"
#include "qv/runtime/task.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace qv::commands {
namespace {

Answer task_failed(const rt::TaskError& e) { return answer_error(AppError::internal(std::string(e.text()))); }

}  // namespace

void register_exit_guard(Dispatcher& d, rt::Runtime& runtime, ExitGuard guard) {
  d.on_async("mark_unsaved", [&runtime, held = guard.held](Call& c) -> boost::asio::awaitable<Answer> {
    auto count = c.arg<std::uint32_t>("count");
    if (!count) co_return Answer::refused(count.error());
    auto job = [held, page = c.connection(), n = *count] { held->set(page, n); };
    auto done = co_await rt::run_blocking(runtime, std::move(job));
    if (!done) co_return task_failed(done.error());
    co_return Answer::ok(Json());
  });
  // A closed tab's work is the browser's to ask about, not the program's;
  // its console's copy stays on disk for the next page to take. The copy is
  // let go first: once the count no longer names the page, its copy is free.
  d.on_connection_closed([held = guard.held, copies = guard.copies](std::uint64_t page) {
    if (copies) copies->release(page);
    held->drop(page);
  });
  d.on_async("unsaved_elsewhere", [held = guard.held](Call& c) -> boost::asio::awaitable<Answer> {
    co_return Answer::ok(Json(held->elsewhere(c.connection())));
  });
  d.on_async("keep_console_copy", [&runtime, guard](Call& c) -> boost::asio::awaitable<Answer> {
    auto page = c.arg<std::string>("page");
    if (!page) co_return Answer::refused(page.error());
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    auto path = c.arg<std::optional<std::string>>("path");
    if (!path) co_return Answer::refused(path.error());
    auto text = c.arg<std::optional<std::string>>("text");
    if (!text) co_return Answer::refused(text.error());
    auto digest = c.arg<std::optional<std::string>>("savedDigest");
    if (!digest) co_return Answer::refused(digest.error());
    if (!store::usable_page_key(*page)) co_return Answer::refused(std::string(kBadPageKey));
    // A digest, not the file's text: the copy stays small.
    if (*digest && (*digest)->size() > 128) co_return Answer::refused(std::string(kLongDigest));
    if (!guard.copies) co_return Answer::ok(Json());
    // Only a file chosen in the program's own dialogs: taking the copy back
    // lets its path be read again.
    if (*path && text->has_value()) {
      if (!guard.chosen) co_return answer_error(AppError::refused(std::string(kNotChosen)));
      if (auto ok = require_chosen_file(*guard.chosen, **path); !ok) co_return answer_error(ok.error());
    }
    ConsoleCopy copy{*page, *project, *path, text->value_or(""), *path ? *digest : std::nullopt};
    auto job = [copies = guard.copies, held = guard.held, page = c.connection(), copy = std::move(copy),
                remove = !text->has_value()] {
      auto r = copies->keep(page, copy, remove);
      // Written or not, the page has handed over what it had: an exit that
      // waits for the pages' last copies need not wait for this one.
      held->flushed(page);
      return r;
    };
    auto done = co_await rt::run_blocking(runtime, std::move(job));
    if (!done) co_return task_failed(done.error());
    if (!*done) co_return answer_error(AppError::internal(std::string(kCopyNotKept) + done->error()));
    co_return Answer::ok(Json());
  });
  d.on_async("take_console_copy", [&runtime, guard](Call& c) -> boost::asio::awaitable<Answer> {
    auto project = c.arg<ProjectId>("projectId");
    if (!project) co_return Answer::refused(project.error());
    if (!guard.copies) co_return Answer::ok(Json());
    auto job = [copies = guard.copies, page = c.connection(), project = *project] {
      return copies->take(page, project);
    };
    auto done = co_await rt::run_blocking(runtime, std::move(job));
    if (!done) co_return task_failed(done.error());
    if (!*done) co_return Answer::ok(Json());
    if ((*done)->copy.path && guard.chosen) remember_chosen_file(*guard.chosen, *(*done)->copy.path);
    co_return Answer::ok(to_json(**done));
  });
  d.on_async("confirm_exit",
             [&runtime, gate = guard.gate, copies = guard.copies](Call&) -> boost::asio::awaitable<Answer> {
               // The person chose to leave without the unsaved work: no copy of it may
               // come back at the next start. A copy that cannot be removed is logged by
               // nobody (it holds the person's text) and does not hold the exit.
               if (copies) (void)co_await rt::run_blocking(runtime, [copies] { (void)copies->discard_all(); });
               // The answer goes back before anything closes: the window is about to go.
               // The gate opens in a step queued behind this one on the call's strand,
               // which hands the answer to the window before it takes the next step;
               // opening it here would let the exit race the answer out of the socket.
               auto strand = co_await boost::asio::this_coro::executor;
               boost::asio::post(strand, [gate] { gate.cancel(); });
               co_return Answer::ok(Json());
             });
}

}  // namespace qv::commands
