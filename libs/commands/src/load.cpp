#include "qv/commands/load.h"

#include <algorithm>

#include "qv/commands/load_road.h"
#include "qv/driver/chunks.h"
#include "qv/runtime/task.h"
#include "qv/shell/command_sink.h"
#include "qv/shell/dialogs.h"
#include "request_guards.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

// The file as read for a load: the text, and the sheet whose cells are views
// into it. Held behind a pointer so the text never moves under its views.
struct LoadedFile {
  std::string text;
  Dialect dialect;  // the one asked for, or the guess
  transfer::SheetView sheet;
};

bool has_badge(const TreeNode& n, NodeBadge b) {
  return std::find(n.badges.begin(), n.badges.end(), b) != n.badges.end();
}

// The file's rows as a load sends them, read from the file a batch at a
// time when the driver asks for the next: each mapped table column's value
// taken from its file column, an empty field NULL or the empty text as the
// mapping says. Only the window the file is read through and one batch of
// values exist at once. The driver's loop asks from its own thread, as an
// export writes from there: the check before has just read the same blocks.
class FileRows {
 public:
  FileRows(transfer::SheetStream stream, std::vector<std::uint32_t> from, Blanks blanks, std::uint64_t checked)
      : stream_(std::move(stream)), from_(std::move(from)), blanks_(blanks), checked_(checked) {}

  Result<void, AppError> operator()(std::vector<Row>& out, std::size_t most) {
    out.reserve(out.size() + most);
    for (std::size_t n = 0; n < most; ++n) {
      auto more = stream_.next(fields_);
      if (!more) return err(more.error());
      // The file is read twice: a file that changed between the check and
      // this reading (grown, cut short, replaced) would load rows the check
      // never saw, or only some of them. The load is refused and undone.
      if (!*more) {
        if (row_ < checked_) return err(AppError::internal(msg::file_shrank_since_checked(row_, checked_)));
        break;
      }
      if (++row_ > checked_) return err(AppError::internal(msg::file_grew_since_checked(checked_)));
      Row& row = out.emplace_back();
      row.reserve(from_.size());
      for (std::uint32_t k : from_) {
        // The file may have changed since it was checked.
        if (k >= fields_.size()) return err(AppError::internal(msg::row_shorter_than_mapping(row_)));
        std::string_view field = fields_[k];
        // As COPY reads CSV: only a field with nothing between its
        // delimiters is NULL; "" is the empty text, said in so many words.
        if (field.empty() && blanks_ == Blanks::Null && !transfer::is_quoted_empty(field)) row.emplace_back();
        else row.emplace_back(std::string(field));
      }
    }
    return {};
  }

 private:
  transfer::SheetStream stream_;
  std::vector<std::uint32_t> from_;
  Blanks blanks_;
  std::vector<std::string_view> fields_;
  std::uint64_t checked_;  // rows the check counted
  std::uint64_t row_ = 0;  // rows handed out
};

std::vector<std::string> names_at(const std::vector<ColumnShape>& table, const std::vector<std::size_t>& positions) {
  std::vector<std::string> out;
  for (std::size_t p : positions)
    if (p < table.size()) out.push_back(table[p].name);
  return out;
}

// Reads the chosen file whole and cuts it into its sheet on the blocking
// pool, so that a large file never holds up the event loop. Without a
// dialect the delimiter is guessed first. The preview reads so; a load
// reads the file as a stream (checked_file, streamed_file).
session::Answer<std::shared_ptr<LoadedFile>> read_file(const LoadServices& s, std::string path,
                                                       std::optional<Dialect> dialect, bool preview) {
  std::uint64_t most = s.read_bytes;
  auto job = [path = std::move(path), most, dialect, preview]() -> qv::Result<std::shared_ptr<LoadedFile>, AppError> {
    auto text = read_load_file(path, most);
    if (!text) return err(text.error());
    auto file = std::make_shared<LoadedFile>();
    file->text = std::move(*text);
    file->dialect = dialect ? *dialect : transfer::guess_dialect(file->text);
    auto sheet = transfer::read_sheet_view(file->text, file->dialect, preview);
    if (!sheet) return err(sheet.error());
    file->sheet = std::move(*sheet);
    return file;
  };
  auto done = co_await rt::run_blocking(*s.runtime, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(done.error().text())));
  co_return std::move(*done);
}

// The file a load reads, opened again for each reading.
Result<transfer::SheetStream, AppError> streamed_file(const std::string& path, std::uint64_t most,
                                                      const Dialect& dialect) {
  auto opened = open_load_file(path, most);
  if (!opened) return err(opened.error());
  return transfer::SheetStream(std::move(*opened), dialect);
}

// The whole file read once on the blocking pool as the load will read it,
// keeping nothing but its header and its number of rows: every refusal of
// the reading comes before anything is written, and the load's own reading
// after it holds only a window of the file and one batch.
session::Answer<transfer::SheetShape> checked_file(const LoadServices& s, std::string path, Dialect dialect) {
  std::uint64_t most = s.read_bytes;
  auto job = [path = std::move(path), most, dialect]() -> qv::Result<transfer::SheetShape, AppError> {
    auto stream = streamed_file(path, most, dialect);
    if (!stream) return err(stream.error());
    return transfer::check_sheet(*stream);
  };
  auto done = co_await rt::run_blocking(*s.runtime, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(done.error().text())));
  co_return std::move(*done);
}

// The file opened again for the load, read up to its first row on the
// blocking pool.
session::Answer<transfer::SheetStream> started_file(const LoadServices& s, std::string path, Dialect dialect) {
  std::uint64_t most = s.read_bytes;
  auto job = [path = std::move(path), most, dialect]() -> qv::Result<transfer::SheetStream, AppError> {
    auto stream = streamed_file(path, most, dialect);
    if (!stream) return err(stream.error());
    if (auto started = stream->start(); !started) return err(started.error());
    return std::move(*stream);
  };
  auto done = co_await rt::run_blocking(*s.runtime, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(done.error().text())));
  co_return std::move(*done);
}

}  // namespace

session::Answer<std::vector<ColumnShape>> target_columns(catalog::CatalogCache& catalog, std::string session,
                                                         ObjectPath table) {
  auto children = co_await catalog.cached_children(session, table);
  if (!children) co_return err(children.error());
  std::vector<TreeNode> columns;
  auto folder =
      std::find_if(children->begin(), children->end(), [](const TreeNode& n) { return n.kind == NodeKind::Columns; });
  if (folder != children->end()) {
    auto inside = co_await catalog.cached_children(session, folder->path);
    if (!inside) co_return err(inside.error());
    columns = std::move(*inside);
  } else {
    for (auto& n : *children)
      if (n.kind == NodeKind::Column) columns.push_back(std::move(n));
  }
  // Every column answers that it has a default: the object tree carries no
  // default values, and a row the server cannot fill is refused by the
  // server itself, saying which column, with nothing written.
  std::vector<ColumnShape> shapes;
  shapes.reserve(columns.size());
  for (const auto& n : columns)
    shapes.push_back(ColumnShape{n.name, n.detail.value_or(""), !has_badge(n, NodeBadge::NotNull), true});
  co_return shapes;
}

std::vector<Refusal> load_refusals(const Sheet& sheet, const std::vector<ColumnShape>& table, const Mapping& mapping) {
  return transfer::list_load_refusals(sheet.columns.size(), sheet.rows.size(), table, mapping.from);
}

session::Answer<LoadPreview> run_preview_load(LoadServices s, std::string session, ObjectPath path, std::string file,
                                              std::optional<Dialect> dialect) {
  if (dialect)
    if (auto ok = transfer::check_dialect(*dialect); !ok) co_return err(ok.error());
  if (auto r = require_chosen_file(*s.chosen, file); !r) co_return err(r.error());
  auto loaded = co_await read_file(s, file, dialect, true);
  if (!loaded) co_return err(loaded.error());
  Dialect used = (*loaded)->dialect;
  auto table = co_await target_columns(*s.catalog, session, std::move(path));
  if (!table) co_return err(table.error());
  // The mapping is guessed on the names as the file has them; the window is
  // shown its fifty rows cut as a result's cells are, so that a field of tens
  // of MiB goes as its start and its size, not whole (and escaped, several
  // times its size), and only the cut texts are copied out of the file. Many
  // such fields are cut further, to what one answer to the window holds.
  const transfer::SheetView& view = (*loaded)->sheet;
  Mapping mapping = transfer::guess_mapping(std::span<const std::string_view>(view.columns), *table);
  auto refusals = transfer::list_load_refusals(view.width(), view.row_count, *table, mapping.from);
  transfer::ShownSheet shown = view.shown(driver::kDisplayLimit, transfer::kPreviewBytes);
  loaded->reset();  // the preview keeps its fifty rows, not the file
  co_return LoadPreview{used,
                        std::move(shown.sheet),
                        std::move(*table),
                        std::move(mapping),
                        std::move(refusals),
                        std::move(shown.truncated),
                        std::move(shown.truncated_columns)};
}

session::Answer<LoadOutcome> run_load_rows(LoadServices s, std::string session, std::string request, LoadRequest ask,
                                           std::function<void(std::uint64_t)> progress) {
  RequestEnder ender(s.sessions, request);
  if (auto ok = transfer::check_dialect(ask.dialect); !ok) co_return err(ok.error());
  if (auto r = require_chosen_file(*s.chosen, ask.file); !r) co_return err(r.error());
  auto checked = co_await checked_file(s, ask.file, ask.dialect);
  if (!checked) co_return err(checked.error());
  const transfer::SheetShape& sheet = *checked;

  auto table = co_await target_columns(*s.catalog, session, ask.path);
  if (!table) co_return err(table.error());
  auto refusals = transfer::list_load_refusals(sheet.columns.size(), sheet.row_count, *table, ask.mapping.from);
  if (!refusals.empty()) co_return err(AppError::internal(std::string(kCannotLoadFile) + refusals.front().key));
  auto positions = transfer::mapped_positions(ask.mapping.from);
  std::vector<std::uint32_t> from;
  from.reserve(positions.size());
  for (std::size_t p : positions) from.push_back(*ask.mapping.from[p]);
  // Every row is as wide as the header: the reading refuses any other.
  bool fits = std::all_of(from.begin(), from.end(), [&](std::uint32_t k) { return k < sheet.columns.size(); });
  if (!fits && sheet.row_count > 0) co_return err(AppError::internal(std::string(msg::kRow1ShorterThan)));

  // The load's own reading of the file, from its start again.
  auto stream = co_await started_file(s, ask.file, ask.dialect);
  if (!stream) co_return err(stream.error());
  if (stream->columns() != sheet.columns)
    co_return err(AppError::internal(std::string(msg::kFileHeaderChangedSinceChecked)));

  LoadJob job;
  job.table = std::move(ask.path);
  job.columns = names_at(*table, positions);
  auto rows = std::make_shared<FileRows>(std::move(*stream), std::move(from), ask.mapping.blanks, sheet.row_count);
  job.source = [rows](std::vector<Row>& out, std::size_t most) { return (*rows)(out, most); };
  job.batch_rows = load_batch_rows(job.columns.size());
  job.progress = std::move(progress);

  auto totals = co_await run_load(s.sessions, session, request, std::move(job));
  if (!totals) co_return err(totals.error());
  co_return LoadOutcome{totals->rows, totals->batches};
}

void register_load(Dispatcher& d, LoadServices services) {
  auto sv = std::make_shared<LoadServices>(std::move(services));
  d.on_async("preview_load", [sv](Call& c) -> asio::awaitable<Answer> {
    auto session = c.arg<SessionId>("sessionId");
    if (!session) co_return Answer::refused(session.error());
    auto path = c.arg<ObjectPath>("path");
    if (!path) co_return Answer::refused(path.error());
    auto file = c.arg<std::string>("file");
    if (!file) co_return Answer::refused(file.error());
    auto dialect = c.arg<std::optional<Dialect>>("dialect");
    if (!dialect) co_return Answer::refused(dialect.error());
    auto preview = co_await run_preview_load(*sv, session->value, std::move(*path), std::move(*file), *dialect);
    co_return answer(preview);
  });
  d.on_sync("load_refusals", [](Call& c) -> Answer {
    auto sheet = c.arg<Sheet>("sheet");
    if (!sheet) return Answer::refused(sheet.error());
    auto table = c.arg<std::vector<ColumnShape>>("table");
    if (!table) return Answer::refused(table.error());
    auto mapping = c.arg<Mapping>("mapping");
    if (!mapping) return Answer::refused(mapping.error());
    return Answer::ok(to_json(load_refusals(*sheet, *table, *mapping)));
  });
  d.on_async("load_rows", [sv](Call& c) -> asio::awaitable<Answer> {
    auto session = c.arg<SessionId>("sessionId");
    if (!session) co_return Answer::refused(session.error());
    auto request = c.arg<RequestId>("requestId");
    if (!request) co_return Answer::refused(request.error());
    auto ask = c.arg<LoadRequest>("ask");
    if (!ask) co_return Answer::refused(ask.error());
    auto channel = c.channel("onProgress");
    if (!channel) co_return Answer::refused(channel.error());
    ChannelEnder ends{*channel};
    auto outcome =
        co_await run_load_rows(*sv, session->value, request->value, std::move(*ask), load_progress_sender(*channel));
    co_return answer(outcome);
  });
}

}  // namespace qv::commands
