#include "qv/session/relation_rows.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "messages.h"
#include "qv/session/raced_reading.h"

namespace qv::session {

namespace {

AppError reading_too_heavy() { return AppError::refused(std::string(msg::reading_too_heavy)); }

AppError key_beyond_reading() { return AppError::internal(std::string(msg::key_beyond_reading)); }

AppError no_usable_key() { return AppError::refused(std::string(msg::no_usable_key)); }

std::uint64_t row_weight(const Row& row) {
  std::uint64_t w = 0;
  for (const auto& cell : row) w += kCellCost + (cell ? cell->size() : 0);
  return w;
}

// The primary-key columns the object tree shows under the relation's
// columns folder, in the tree's order; empty when any read fails.
boost::asio::awaitable<std::vector<std::string>> key_from_tree(Registry registry, std::string session,
                                                               ObjectPath path) {
  std::vector<std::string> key;
  auto reader = structure_reader(registry);
  auto level = co_await reader->read_tree_level(session, std::move(path));
  if (!level) co_return key;
  const driver::TreeNode* folder = nullptr;
  for (const auto& node : *level) {
    if (node.kind == NodeKind::Columns) {
      folder = &node;
      break;
    }
  }
  // A kind whose relations hold their columns without a folder between
  // (DuckDB's) has them on this level already.
  auto columns = folder ? co_await reader->read_tree_level(session, folder->path) : std::move(level);
  if (!columns) co_return key;
  for (const auto& node : *columns) {
    if (node.kind != NodeKind::Column) continue;
    for (auto badge : node.badges) {
      if (badge == NodeBadge::PrimaryKey) {
        key.push_back(node.name);
        break;
      }
    }
  }
  co_return key;
}

}  // namespace

Answer<void> read_relation_rows_into(Registry registry, std::string request, rt::CancelSignal cancel,
                                     std::string session, std::string statement, const RowSink& sink,
                                     std::uint64_t budget) {
  auto handle = registry->find_work_session(session);
  if (!handle) co_return err(handle.error());
  auto held = co_await until_cancelled(std::move(*handle), cancel);
  if (!held) co_return err(held.error());
  // Raced as a console statement is: a cancel answers at once, and a
  // statement the server runs on is left on its connection.
  RacedReading raced(registry->clock(), std::move(*held), cancel);

  // Reading away a refused result raises this signal; a child keeps that
  // from counting as a cancel of the whole request.
  rt::CancelSignal reading = cancel.child();
  driver::StatementRequest req{
      std::move(request), driver::StatementSource{driver::StatementSource::Sql{std::move(statement)}}, reading, true};
  auto started = co_await raced.start(std::move(req));
  if (!started) co_return err(cancel.is_cancelled() ? AppError::cancelled() : started.error());

  std::uint64_t weight = 0;
  std::optional<AppError> failure;
  bool abandon = false;
  bool complete = false;
  while (!complete && !failure) {
    auto next = co_await raced.next();
    if (!next) break;
    if (!*next) {
      failure = std::move(next->error());
      break;
    }
    auto& item = **next;
    if (std::holds_alternative<driver::EndItem>(item)) {
      complete = true;
      continue;
    }
    auto* chunk = std::get_if<driver::ChunkItem>(&item);
    if (!chunk) continue;  // notices say nothing about the rows
    if (!chunk->chunk.truncated.empty()) {
      failure = refuse_value_not_whole(chunk->chunk.truncated.front());
      abandon = true;
      break;
    }
    if (chunk->chunk.columns) {
      if (sink.described) sink.described(*chunk->chunk.columns);
      std::vector<std::string> names;
      names.reserve(chunk->chunk.columns->size());
      for (auto& c : *chunk->chunk.columns) names.push_back(std::move(c.name));
      sink.columns(std::move(names));
    }
    // The rows up to the one that passes the bound are handed on together.
    auto& rows = chunk->chunk.rows;
    std::size_t fit = 0;
    for (; fit < rows.size(); ++fit) {
      weight += row_weight(rows[fit]);
      if (weight > budget) {
        failure = reading_too_heavy();
        abandon = true;
        break;
      }
    }
    if (abandon) break;
    sink.rows(rows);
  }
  if (abandon) {
    // What was taken is of no use now; let it go before the wait.
    if (sink.drop) sink.drop();
    co_await raced.abandon();
  }
  co_await raced.finish();
  if (failure) co_return err(std::move(*failure));
  if (!complete) co_return err(result_cut_short());
  co_return qv::Result<void, AppError>{};
}

Answer<RowSet> read_relation_rows(Registry registry, std::string request, rt::CancelSignal cancel, std::string session,
                                  std::string statement, std::uint64_t budget) {
  RowSet out;
  RowSink sink{[&](std::vector<std::string> columns) { out.columns = std::move(columns); },
               [&](std::vector<Row>& rows) {
                 for (auto& row : rows) out.rows.push_back(std::move(row));
               },
               [&] { RowSet().rows.swap(out.rows); }};
  auto read = co_await read_relation_rows_into(std::move(registry), std::move(request), std::move(cancel),
                                               std::move(session), std::move(statement), sink, budget);
  if (!read) co_return err(std::move(read.error()));
  co_return out;
}

Answer<std::vector<std::string>> relation_row_key(Registry registry, std::string session, ObjectPath path,
                                                  std::string statement, const std::vector<std::string>& columns,
                                                  rt::CancelSignal cancel) {
  auto positions = co_await ask_result_editability(registry, session, std::move(statement), cancel);
  // A cancel while the question was asked leaves no key to say, and nothing
  // more to read from the catalogue for one.
  if (cancel.is_cancelled()) co_return err(AppError::cancelled());
  std::vector<std::string> key;
  if (!positions.empty()) {
    for (auto p : positions) {
      if (p >= columns.size()) co_return err(key_beyond_reading());
      key.push_back(columns[p]);
    }
    co_return key;
  }
  key = co_await key_from_tree(registry, std::move(session), std::move(path));
  if (cancel.is_cancelled()) co_return err(AppError::cancelled());
  if (key.empty() || columns.empty()) co_return err(no_usable_key());
  for (const auto& name : key)
    if (std::ranges::find(columns, name) == columns.end()) co_return err(no_usable_key());
  co_return key;
}

}  // namespace qv::session
