// Plans: the console's command wrapped in explain, the winning plan (or the
// measured execution stages) read as a tree of stages; and the row estimate
// of a plain find, from the collection's storage statistics.
#include "command_document.h"
#include "cells.h"
#include "connection.h"
#include "plan_parts.h"
#include "messages.h"

namespace qv::driver::mongo {

namespace {

bool document_at(const bson_t* doc, const char* key, bson_t& out) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_DOCUMENT(&it)) return false;
  const std::uint8_t* data = nullptr;
  std::uint32_t len = 0;
  bson_iter_document(&it, &len, &data);
  return bson_init_static(&out, data, len);
}

}  // namespace

PlanNode plan_node(const bson_t* stage) {
  PlanNode node;
  node.label = "stage";
  bson_iter_t it;
  if (bson_iter_init_find(&it, stage, "stage") && BSON_ITER_HOLDS_UTF8(&it)) node.label = bson_iter_utf8(&it, nullptr);
  if (bson_iter_init_find(&it, stage, "indexName") && BSON_ITER_HOLDS_UTF8(&it))
    node.object = std::string(bson_iter_utf8(&it, nullptr));
  if (bson_iter_init_find(&it, stage, "nReturned")) {
    if (BSON_ITER_HOLDS_INT32(&it)) node.rows = std::to_string(bson_iter_int32(&it));
    else if (BSON_ITER_HOLDS_INT64(&it)) node.rows = std::to_string(bson_iter_int64(&it));
  }
  if (bson_iter_init_find(&it, stage, "executionTimeMillisEstimate")) {
    if (BSON_ITER_HOLDS_DOUBLE(&it)) node.millis = bson_iter_double(&it);
    else if (BSON_ITER_HOLDS_INT32(&it)) node.millis = static_cast<double>(bson_iter_int32(&it));
    else if (BSON_ITER_HOLDS_INT64(&it)) {
      std::int64_t v = bson_iter_int64(&it);
      if (v >= INT32_MIN && v <= INT32_MAX) node.millis = static_cast<double>(v);
    }
  }
  bson_t child;
  if (document_at(stage, "inputStage", child)) node.children.push_back(plan_node(&child));
  bson_iter_t many, item;
  if (bson_iter_init_find(&many, stage, "inputStages") && BSON_ITER_HOLDS_ARRAY(&many) &&
      bson_iter_recurse(&many, &item))
    while (bson_iter_next(&item)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&item)) continue;
      const std::uint8_t* data = nullptr;
      std::uint32_t len = 0;
      bson_iter_document(&item, &len, &data);
      bson_t c;
      if (bson_init_static(&c, data, len)) node.children.push_back(plan_node(&c));
    }
  return node;
}

Result<QueryPlan, AppError> plan_of_reply(const bson_t* reply, bool analyse) {
  bson_t outer, root;
  bool found = analyse ? document_at(reply, "executionStats", outer) && document_at(&outer, "executionStages", root)
                       : document_at(reply, "queryPlanner", outer) && document_at(&outer, "winningPlan", root);
  if (!found) return err(AppError::internal(std::string(msg::kWhatCameBackWas)));
  QueryPlan plan;
  plan.root = plan_node(&root);
  plan.executed = analyse;
  bson_t planner;
  bson_iter_t ns;
  if (!plan.root.object && document_at(reply, "queryPlanner", planner) &&
      bson_iter_init_find(&ns, &planner, "namespace") && BSON_ITER_HOLDS_UTF8(&ns)) {
    std::uint32_t n = 0;
    const char* s = bson_iter_utf8(&ns, &n);
    std::string_view text(s, n);
    auto dot = text.find('.');
    if (dot != std::string_view::npos) plan.root.object = std::string(text.substr(dot + 1));
  }
  return plan;
}

Answer<QueryPlan> MongoConnection::explain(std::string sql, bool analyse) {
  if (closed()) co_return err(connection_closed());
  auto parsed = parse_command_document(sql);
  if (!parsed) co_return err(std::move(parsed.error()));
  BsonPtr command = new_bson();
  BSON_APPEND_DOCUMENT(command.get(), "explain", parsed->get());
  BSON_APPEND_UTF8(command.get(), "verbosity", analyse ? "executionStats" : "queryPlanner");
  auto reply = co_await run_catalogue_command(database_, std::move(command));
  if (!reply) co_return err(std::move(reply.error()));
  co_return plan_of_reply(reply->get(), analyse);
}

namespace {

std::optional<std::uint64_t> count_field(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key)) return std::nullopt;
  std::int64_t v;
  if (BSON_ITER_HOLDS_INT64(&it)) v = bson_iter_int64(&it);
  else if (BSON_ITER_HOLDS_INT32(&it)) v = bson_iter_int32(&it);
  else return std::nullopt;
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

Answer<std::optional<PlanEstimate>> MongoConnection::estimate(std::string sql) {
  using Out = std::optional<PlanEstimate>;
  if (closed()) co_return err(connection_closed());
  auto parsed = parse_command_document(sql);
  if (!parsed) co_return Out{};
  bson_iter_t it;
  if (!bson_iter_init(&it, parsed->get()) || !bson_iter_next(&it)) co_return Out{};
  if (std::string_view(bson_iter_key(&it)) != "find" || !BSON_ITER_HOLDS_UTF8(&it)) co_return Out{};
  std::uint32_t n = 0;
  const char* coll = bson_iter_utf8(&it, &n);
  std::string collection(coll, n);
  bson_iter_t f;
  if (bson_iter_init_find(&f, parsed->get(), "limit") || bson_iter_init_find(&f, parsed->get(), "skip"))
    co_return Out{};
  if (bson_iter_init_find(&f, parsed->get(), "filter")) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&f)) co_return Out{};
    bson_iter_t inner;
    if (bson_iter_recurse(&f, &inner) && bson_iter_next(&inner)) co_return Out{};
  }
  BsonPtr command = new_bson();
  bson_append_utf8(command.get(), "aggregate", -1, collection.data(), static_cast<int>(collection.size()));
  bson_t pipeline, stage, stats, storage, cursor;
  BSON_APPEND_ARRAY_BEGIN(command.get(), "pipeline", &pipeline);
  BSON_APPEND_DOCUMENT_BEGIN(&pipeline, "0", &stage);
  BSON_APPEND_DOCUMENT_BEGIN(&stage, "$collStats", &stats);
  BSON_APPEND_DOCUMENT_BEGIN(&stats, "storageStats", &storage);
  bson_append_document_end(&stats, &storage);
  bson_append_document_end(&stage, &stats);
  bson_append_array_end(&pipeline, &stage);
  bson_append_array_end(command.get(), &pipeline);
  BSON_APPEND_DOCUMENT_BEGIN(command.get(), "cursor", &cursor);
  bson_append_document_end(command.get(), &cursor);
  auto outcome = co_await run_command(client_, database_, std::move(command));
  if (!outcome || outcome->error) co_return Out{};
  auto batch = cursor_batch(outcome->reply.get());
  if (!batch || batch->empty() || !BSON_ITER_HOLDS_DOCUMENT(&(*batch)[0])) co_return Out{};
  bson_iter_t storage_it;
  if (!bson_iter_recurse(&(*batch)[0], &storage_it) || !bson_iter_find(&storage_it, "storageStats") ||
      !BSON_ITER_HOLDS_DOCUMENT(&storage_it))
    co_return Out{};
  const std::uint8_t* data = nullptr;
  std::uint32_t len = 0;
  bson_iter_document(&storage_it, &len, &data);
  bson_t s;
  if (!bson_init_static(&s, data, len)) co_return Out{};
  auto count = count_field(&s, "count");
  auto size = count_field(&s, "avgObjSize");
  if (!count || !size) co_return Out{};
  co_return Out(PlanEstimate{*count, *size});
}

}  // namespace qv::driver::mongo
