#include "qv/commands/diagram.h"

#include "qv/commands/files.h"
#include "qv/core/diagram.h"
#include "qv/runtime/task.h"
#include "qv/shell/dialogs.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

}  // namespace

void register_diagram(Dispatcher& d, DiagramServices s) {
  auto sv = std::make_shared<DiagramServices>(std::move(s));

  d.on_async("read_diagram", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(id, SessionId, "sessionId");
    QV_ARG(path, ObjectPath, "path");
    auto read = co_await session::read_schema_diagram(sv->sessions, id->value, std::move(*path));
    if (!read) co_return answer_error(read.error());
    // Completed before it is sent: every line then ends on a box, and the
    // limit counts the stubs too, since each is one more box to lay out.
    auto whole = complete_diagram(std::move(*read));
    if (!whole) co_return answer_error(AppError::internal(whole.error()));
    co_return Answer::ok(to_json(*whole));
  });

  d.on_async("export_diagram", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(file, std::string, "file");
    QV_ARG(svg, std::string, "svg");
    // Checked before anything touches the disk: a path the person never
    // picked is not even looked at.
    if (auto chosen = require_chosen_file(*sv->chosen, *file); !chosen) co_return answer_error(chosen.error());
    // The picture is written as the window composed it, whole and unchanged,
    // into a part file that replaces the target only once every byte is
    // there: an old file at that path keeps its content until then.
    auto job = [target = std::move(*file), text = std::move(*svg)] { return write_file_whole(target, text); };
    auto done = co_await rt::run_blocking(*sv->runtime, std::move(job));
    if (!done) co_return answer_error(background_task_error(done.error().is_panicked()));
    co_return answer(*done);
  });
}

#undef QV_ARG

}  // namespace qv::commands
