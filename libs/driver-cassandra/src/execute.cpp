// Running CQL: an unprepared statement read in pages of 500 rows, its rows
// turned into text cells and handed out in chunks of at most 500.
#include "connection.h"
#include "qv/driver/chunks.h"

namespace qv::driver::cassandra {

namespace {

using Item = std::optional<Result<ResultItem, AppError>>;

// A stream of one end item: the result of a statement without columns.
class EndOnlyStream final : public ResultStream {
 public:
  boost::asio::awaitable<Item> next() override {
    if (done_) co_return std::nullopt;
    done_ = true;
    co_return Item(ResultItem(EndItem{}));
  }

 private:
  bool done_ = false;
};

class RowStream final : public ResultStream {
 public:
  RowStream(cql::Pager pager, std::string request_id, std::vector<ColumnMeta> columns, bool whole)
      : pager_(std::move(pager)),
        chunk_(std::move(request_id), std::move(columns),
               whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit)) {}

  boost::asio::awaitable<Item> next() override {
    if (finished_) co_return std::nullopt;
    if (!pager_) {
      // The last chunk went out; the empty source ends the rows at once.
      finished_ = true;
      co_return Item(ResultItem(EndItem{}));
    }
    for (;;) {
      const auto& page = pager_->page();
      while (at_ < page.row_count) {
        if (auto decoded = pager_->decode_row(at_++, cells_); !decoded) co_return fail(cql_error(decoded.error()));
        for (auto& cell : cells_) {
          if (!cell) chunk_.add_cell(std::nullopt);
          else chunk_.add_owned_cell(cql_value_text(*cell, false));
        }
        chunk_.end_row();
        if (chunk_.full()) co_return Item(ResultItem(chunk_.take()));
      }
      if (!pager_->has_more()) break;
      // The next page is asked for only now that this one is used up.
      auto more = co_await pager_->next_page();
      if (!more) co_return fail(cql_error(more.error()));
      at_ = 0;
    }
    pager_.reset();
    if (chunk_.rows() == 0) {
      finished_ = true;
      co_return Item(ResultItem(EndItem{}));
    }
    co_return Item(ResultItem(chunk_.take()));
  }

 private:
  Item fail(AppError e) {
    finished_ = true;
    pager_.reset();
    chunk_.discard();
    return Item(Result<ResultItem, AppError>(err(std::move(e))));
  }

  std::optional<cql::Pager> pager_;
  ChunkBuilder chunk_;
  std::size_t at_ = 0;
  cql::CellValues cells_;
  bool finished_ = false;
};

}  // namespace

AppError cql_error(const cql::ClientError& e) {
  if (e.kind == cql::ErrorKind::Io || e.kind == cql::ErrorKind::Closed) return AppError::connection(e.text, true);
  return AppError::query(e.text);
}

Answer<std::unique_ptr<ResultStream>> start_statement(cql::Session session, const StatementRequest& request,
                                                      std::string text) {
  auto pager = co_await cql::Pager::start(std::move(session), std::move(text), kPageRows);
  if (!pager) co_return err(cql_error(pager.error()));
  if (!pager->is_rows() || pager->columns().empty())
    co_return std::unique_ptr<ResultStream>(std::make_unique<EndOnlyStream>());
  std::vector<ColumnMeta> columns;
  columns.reserve(pager->columns().size());
  for (const auto& c : pager->columns()) columns.push_back(column_meta(c));
  co_return std::unique_ptr<ResultStream>(
      std::make_unique<RowStream>(std::move(*pager), request.request_id, std::move(columns), request.whole_values));
}

Answer<std::vector<CatalogRow>> run_catalog_query(cql::Session session, std::string text) {
  auto rows = co_await session.query_all(std::move(text));
  if (!rows) co_return err(cql_error(rows.error()));
  co_return std::move(*rows);
}

Answer<std::unique_ptr<ResultStream>> CassandraConnection::execute_query(const StatementRequest& request) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return err(AppError::internal(std::string(kNodeByPath)));
  co_return co_await start_statement(std::move(*session), request,
                                     std::get<StatementSource::Sql>(request.source.value).text);
}

}  // namespace qv::driver::cassandra
