// Running a command: the reply's cursor batch (or the reply's own fields)
// becomes rows, and the stream asks the cursor for 500 more documents
// whenever the rows fetched are used up.
#include "cells.h"
#include "connection.h"
#include "qv/driver/chunks.h"
#include "messages.h"

namespace qv::driver::mongo {

namespace {

constexpr std::int32_t kFollowUpBatch = 500;

class CursorChunker final : public ResultStream {
 public:
  CursorChunker(std::shared_ptr<const ClientPool> client, std::string database, std::string request_id,
                rt::CancelSignal cancel, bool whole)
      : client_(std::move(client)),
        database_(std::move(database)),
        request_id_(std::move(request_id)),
        cancel_(std::move(cancel)),
        limit_(whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit)) {}

  // A reply without a cursor: its fields as rows of name and value.
  void take_fields(const bson_t* reply) {
    std::vector<bson_type_t> types;
    bson_iter_t it;
    if (bson_iter_init(&it, reply))
      while (bson_iter_next(&it)) types.push_back(bson_iter_type(&it));
    ColumnMeta field;
    field.name = "field";
    field.type_name = "string";
    field.class_ = ValueClass::Text;
    std::vector<ColumnMeta> columns{field, describe_column("value", types)};
    names_ = {"field", "value"};
    chunk_.emplace(request_id_, std::move(columns), limit_);
    rows_ = field_value_rows(reply);
  }

  // A cursor reply: the batch's rows and the cursor to follow.
  void take_batch(const bson_t* reply, const Batch& batch) {
    take_rows(batch);
    cursor_ = cursor_continuation(reply);
  }

  boost::asio::awaitable<std::optional<Result<ResultItem, AppError>>> next() override {
    using Out = std::optional<Result<ResultItem, AppError>>;
    if (ended_) co_return Out{};
    for (;;) {
      while (at_ < rows_.size()) {
        for (auto& cell : rows_[at_]) {
          if (cell) chunk_->add_owned_cell(std::move(*cell));
          else chunk_->add_cell(std::nullopt);
        }
        chunk_->end_row();
        ++at_;
        if (chunk_->full()) co_return Out(ResultItem(chunk_->take()));
      }
      if (cursor_ && cancel_.is_cancelled()) cursor_.reset();
      if (!cursor_) break;
      BsonPtr more = new_bson();
      BSON_APPEND_INT64(more.get(), "getMore", cursor_->id);
      bson_append_utf8(more.get(), "collection", -1, cursor_->collection.data(),
                       static_cast<int>(cursor_->collection.size()));
      BSON_APPEND_INT32(more.get(), "batchSize", kFollowUpBatch);
      auto outcome = co_await run_command(client_, database_, std::move(more));
      if (!outcome || outcome->error) {
        ended_ = true;
        if (chunk_) chunk_->discard();
        if (!outcome) co_return Out(err(AppError::internal(std::string(msg::kMongoDBCommandEndedWithout))));
        co_return Out(err(command_error(*outcome)));
      }
      reply_ = std::move(outcome->reply);
      auto batch = cursor_batch(reply_.get());
      take_rows(batch ? *batch : Batch{});
      auto next = cursor_continuation(reply_.get());
      if (next) cursor_->id = next->id;  // the collection stays that of the first reply
      else cursor_.reset();
    }
    if (chunk_ && chunk_->rows() > 0) co_return Out(ResultItem(chunk_->take()));
    ended_ = true;
    co_return Out(ResultItem(EndItem{}));
  }

 private:
  void take_rows(const Batch& batch) {
    // The columns come from the first batch that holds documents: no chunk
    // has left before it, and a first batch the server sent empty (a batch
    // size of 0) would leave every later row without cells.
    if (!chunk_ && !batch.empty()) {
      names_ = document_columns(batch);
      chunk_.emplace(request_id_, describe_columns(batch, names_), limit_);
    }
    rows_ = document_rows(batch, names_);
    at_ = 0;
  }

  std::shared_ptr<const ClientPool> client_;
  std::string database_;
  std::string request_id_;
  rt::CancelSignal cancel_;
  std::optional<std::size_t> limit_;
  std::vector<std::string> names_;
  std::optional<ChunkBuilder> chunk_;
  std::optional<CursorNext> cursor_;
  BsonPtr reply_;
  std::vector<Row> rows_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace

Answer<std::unique_ptr<ResultStream>> MongoConnection::execute_query(const StatementRequest& request) {
  if (closed()) co_return err(connection_closed());
  std::string database;
  BsonPtr command;
  if (const auto* node = std::get_if<StatementSource::Node>(&request.source.value)) {
    if (node->path.value.size() != 2) co_return err(AppError::internal(std::string(msg::kOnlyCollectionViewHolds)));
    database = node->path.value[0];
    command = new_bson();
    const std::string& coll = node->path.value[1];
    bson_append_utf8(command.get(), "find", -1, coll.data(), static_cast<int>(coll.size()));
  } else {
    const auto& text = std::get<StatementSource::Sql>(request.source.value).text;
    auto parsed = parse_command_document(text);
    if (!parsed) co_return err(std::move(parsed.error()));
    database = database_;
    command = std::move(*parsed);
  }
  auto outcome = co_await run_command(client_, database, std::move(command));
  if (!outcome) co_return err(AppError::internal(std::string(msg::kMongoDBCommandEndedWithout)));
  if (outcome->error) co_return err(command_error(*outcome));
  auto stream =
      std::make_unique<CursorChunker>(client_, database, request.request_id, request.cancel, request.whole_values);
  const bson_t* reply = outcome->reply.get();
  if (auto batch = cursor_batch(reply)) stream->take_batch(reply, *batch);
  else stream->take_fields(reply);
  co_return std::unique_ptr<ResultStream>(std::move(stream));
}

}  // namespace qv::driver::mongo
