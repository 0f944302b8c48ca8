// The object tree: databases at the root, their collections and views, the
// indexes of a collection; and the search of collection and view names.
// Each level is one command; only the first batch of a cursor is read.
#include <unicode/ustring.h>

#include <algorithm>

#include "messages.h"
#include "cells.h"
#include "connection.h"

namespace qv::driver::mongo {

namespace {

AppError unreadable(std::string_view what) {
  return AppError::internal(std::string(what) + " answered a reply this driver cannot read");
}

std::optional<std::string> name_under(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  std::uint32_t n = 0;
  const char* s = bson_iter_utf8(&it, &n);
  return std::string(s, n);
}

bool sub_document(const bson_iter_t& it, bson_t& out) {
  if (!BSON_ITER_HOLDS_DOCUMENT(&it)) return false;
  const std::uint8_t* data = nullptr;
  std::uint32_t len = 0;
  bson_iter_document(&it, &len, &data);
  return bson_init_static(&out, data, len);
}

// The documents of "cursor"."firstBatch".
Result<Batch, AppError> first_batch(const bson_t* reply) {
  bson_iter_t cursor, batch;
  if (!bson_iter_init_find(&cursor, reply, "cursor") || !BSON_ITER_HOLDS_DOCUMENT(&cursor) ||
      !bson_iter_recurse(&cursor, &batch) || !bson_iter_find(&batch, "firstBatch") || !BSON_ITER_HOLDS_ARRAY(&batch))
    return err(unreadable("a catalogue command"));
  Batch out;
  bson_iter_t item;
  if (bson_iter_recurse(&batch, &item))
    while (bson_iter_next(&item)) out.push_back(item);
  return out;
}

BsonPtr command_of(const char* name, std::optional<std::string> value = std::nullopt) {
  BsonPtr c = new_bson();
  if (value) bson_append_utf8(c.get(), name, -1, value->data(), static_cast<int>(value->size()));
  else bson_append_int32(c.get(), name, -1, 1);
  return c;
}

std::optional<TreeNode> collection_node(const bson_t* entry, const std::string& database, bool include_system) {
  auto name = name_under(entry, "name");
  if (!name) return std::nullopt;
  if (!include_system && name->compare(0, 7, "system.") == 0 && name->size() >= 7) return std::nullopt;
  TreeNode node;
  node.path.value = {database, *name};
  node.name = *name;
  auto type = name_under(entry, "type");
  if (type && *type == "view") {
    node.kind = NodeKind::View;
    node.has_children = false;
    bson_iter_t options;
    bson_t o;
    if (bson_iter_init_find(&options, entry, "options") && sub_document(options, o))
      if (auto on = name_under(&o, "viewOn")) node.detail = "on " + *on;
  } else {
    node.kind = NodeKind::Collection;
    node.has_children = true;
  }
  return node;
}

// Unicode default lower-casing of the whole text (full case mapping).
std::string lower_text(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(s.size() + 1);
  int32_t wide_len = 0;
  u_strFromUTF8Lenient(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, s.data(),
                       static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return s;
  std::vector<UChar> low(static_cast<std::size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t low_len = u_strToLower(low.data(), static_cast<int32_t>(low.size()), wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return s;
  std::string out(static_cast<std::size_t>(low_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, low.data(), low_len, &status);
  if (U_FAILURE(status)) return s;
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace

Answer<std::vector<TreeNode>> MongoConnection::collections_level(const std::string& database, bool include_system) {
  auto reply = co_await run_catalogue_command(database, command_of("listCollections"));
  if (!reply) co_return err(std::move(reply.error()));
  auto batch = first_batch(reply->get());
  if (!batch) co_return err(std::move(batch.error()));
  std::vector<TreeNode> nodes;
  for (const bson_iter_t& item : *batch) {
    bson_t entry;
    if (!sub_document(item, entry)) continue;
    if (auto node = collection_node(&entry, database, include_system)) nodes.push_back(std::move(*node));
  }
  std::stable_sort(nodes.begin(), nodes.end(), [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
  co_return nodes;
}

namespace {

// The database names of a listDatabases reply.
Result<std::vector<std::string>, AppError> database_names(const bson_t* reply) {
  bson_iter_t it, item;
  if (!bson_iter_init_find(&it, reply, "databases") || !BSON_ITER_HOLDS_ARRAY(&it))
    return err(unreadable("listDatabases"));
  std::vector<std::string> names;
  if (bson_iter_recurse(&it, &item))
    while (bson_iter_next(&item)) {
      bson_t d;
      if (!sub_document(item, d)) continue;
      if (auto n = name_under(&d, "name")) names.push_back(std::move(*n));
    }
  return names;
}

}  // namespace

Answer<std::vector<TreeNode>> MongoConnection::children(ObjectPath node, bool include_system) {
  if (closed()) co_return err(connection_closed());
  const auto& seg = node.value;
  std::vector<TreeNode> out;
  if (seg.empty()) {
    auto reply = co_await run_catalogue_command("admin", command_of("listDatabases"));
    if (!reply) co_return err(std::move(reply.error()));
    auto names = database_names(reply->get());
    if (!names) co_return err(std::move(names.error()));
    for (auto& name : *names) {
      TreeNode n;
      n.kind = NodeKind::Database;
      n.path.value = {name};
      n.has_children = true;
      if (name == database_) n.badges.push_back(NodeBadge::DefaultSchema);
      n.name = std::move(name);
      out.push_back(std::move(n));
    }
    co_return out;
  }
  if (seg.size() == 1) co_return co_await collections_level(seg[0], include_system);
  if (seg.size() > 2) co_return out;
  auto reply = co_await run_catalogue_command(seg[0], command_of("listIndexes", seg[1]));
  if (!reply) co_return err(std::move(reply.error()));
  auto batch = first_batch(reply->get());
  if (!batch) co_return err(std::move(batch.error()));
  for (const bson_iter_t& item : *batch) {
    bson_t entry;
    if (!sub_document(item, entry)) continue;
    auto name = name_under(&entry, "name");
    if (!name) continue;
    TreeNode n;
    n.kind = NodeKind::Index;
    n.path.value = {seg[0], seg[1], *name};
    n.name = *name;
    n.has_children = false;
    bson_iter_t key;
    bson_t k;
    if (bson_iter_init_find(&key, &entry, "key") && sub_document(key, k)) n.detail = one_line_document(&k);
    out.push_back(std::move(n));
  }
  co_return out;
}

Answer<std::vector<TreeNode>> MongoConnection::search(std::string needle, std::uint32_t limit) {
  if (closed()) co_return err(connection_closed());
  std::string want = lower_text(needle);
  auto reply = co_await run_catalogue_command("admin", command_of("listDatabases"));
  if (!reply) co_return err(std::move(reply.error()));
  auto names = database_names(reply->get());
  if (!names) co_return err(std::move(names.error()));
  std::vector<TreeNode> out;
  for (const auto& database : *names) {
    if (out.size() >= limit) break;
    auto level = co_await collections_level(database, false);
    if (!level) continue;  // a database this user may not list adds nothing
    for (auto& node : *level)
      if (lower_text(node.name).find(want) != std::string::npos) out.push_back(std::move(node));
  }
  if (out.size() > limit) out.resize(limit);
  co_return out;
}

Answer<BsonPtr> MongoConnection::run_catalogue_command(std::string database, BsonPtr command) {
  auto outcome = co_await run_command(client_, std::move(database), std::move(command));
  if (!outcome) co_return err(AppError::internal(std::string(msg::kMongoDBCommandEndedWithout)));
  if (outcome->error) co_return err(command_error(*outcome));
  co_return std::move(outcome->reply);
}

Answer<std::vector<OutlineRelation>> MongoConnection::outline(ObjectPath) {
  if (closed()) co_return err(connection_closed());
  co_return std::vector<OutlineRelation>{};
}

}  // namespace qv::driver::mongo
