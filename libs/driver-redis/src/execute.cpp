// Reading one key of the tree by its type, within fixed limits, on the
// catalogue socket.
#include "connection.h"
#include "qv/driver-redis/messages.h"

namespace qv::driver::redis {

using resp3::Kind;
using resp3::Value;

namespace {

constexpr const char* kStringEnd = "65536";  // bytes 0 to 65536: one past the cell cap shows the cut
constexpr const char* kLastElement = "9999";
constexpr const char* kEntryCount = "10000";
constexpr std::size_t kSetMembers = 10000;
constexpr std::size_t kHashItems = 20000;

// Pages of SSCAN or HSCAN until the cursor returns to 0 or the limit is met.
Answer<std::vector<std::string>> scan_collect(resp3::Connection& c, std::string command, const std::string& key,
                                              std::size_t limit) {
  std::vector<std::string> items;
  std::string cursor = "0";
  for (;;) {
    auto page = co_await c.command({command, key, cursor, "COUNT", "500"});
    if (!page) co_return err(query_error(page.error()));
    const Value& v = *page;
    if (v.kind != Kind::Array || v.items.size() != 2 || !v.items[0].string_text() || v.items[1].kind != Kind::Array)
      co_return err(AppError::query(unexpected_reply(command, kNotCursorAndList)));
    for (const auto& item : v.items[1].items) {
      if (!item.string_text()) co_return err(AppError::query(unexpected_reply(command, kItemNotString)));
      items.push_back(*item.string_text());
    }
    cursor = *v.items[0].string_text();
    if (cursor == "0" || items.size() >= limit) break;
  }
  if (items.size() > limit) items.resize(limit);
  co_return items;
}

}  // namespace

Value pair_up_reply(Value reply) {
  if (reply.kind != Kind::Array || reply.items.empty()) return reply;
  for (const auto& e : reply.items)
    if (e.kind != Kind::Array || e.items.size() != 2) return reply;
  std::vector<Value> flat;
  flat.reserve(reply.items.size() * 2);
  for (auto& e : reply.items) {
    flat.push_back(std::move(e.items[0]));
    flat.push_back(std::move(e.items[1]));
  }
  return Value::of_list(Kind::Map, std::move(flat));
}

Answer<std::unique_ptr<ResultStream>> RedisConnection::read_key(std::string request_id, ObjectPath path, bool whole) {
  auto g = co_await lock_catalogue();
  if (!g) co_return err(std::move(g).error());
  const auto& segs = path.value;
  std::optional<std::int64_t> db = segs.size() == 2 ? database_of_segment(segs[0]) : std::nullopt;
  std::optional<std::string> key = db ? key_from_segment(segs[1]) : std::nullopt;
  if (!db || !key) co_return err(AppError::internal(std::string(kPathShape)));
  resp3::Connection c = *catalogue_.connection;

  auto selected = co_await c.command({"SELECT", std::to_string(*db)});
  if (!selected) co_return err(query_error(selected.error()));
  auto type_reply = co_await c.command({"TYPE", *key});
  if (!type_reply) co_return err(query_error(type_reply.error()));
  std::string type = type_reply->string_text() ? *type_reply->string_text() : cell_text(*type_reply);

  Value value;
  if (type == "string" || type == "list" || type == "zset" || type == "stream") {
    resp3::Args args = type == "string" ? resp3::Args{"GETRANGE", *key, "0", kStringEnd}
                       : type == "list" ? resp3::Args{"LRANGE", *key, "0", kLastElement}
                       : type == "zset" ? resp3::Args{"ZRANGE", *key, "0", kLastElement, "WITHSCORES"}
                                        : resp3::Args{"XRANGE", *key, "-", "+", "COUNT", kEntryCount};
    auto r = co_await c.command(std::move(args));
    if (!r) co_return err(query_error(r.error()));
    value = (type == "zset" || type == "stream") ? pair_up_reply(std::move(*r)) : std::move(*r);
  } else if (type == "set" || type == "hash") {
    bool set = type == "set";
    auto items = co_await scan_collect(c, set ? "SSCAN" : "HSCAN", *key, set ? kSetMembers : kHashItems);
    if (!items) co_return err(std::move(items).error());
    std::vector<Value> list;
    list.reserve(items->size());
    for (auto& s : *items) list.push_back(Value::of_bulk(std::move(s)));
    // A hash's items go two by two; an odd last item has no value to pair.
    if (!set && list.size() % 2 == 1) list.pop_back();
    value = Value::of_list(set ? Kind::Set : Kind::Map, std::move(list));
  } else if (type == "none") {
    value = Value::null();
  } else {
    co_return err(AppError::internal(unread_type(type)));
  }
  g->unlock();
  co_return result_stream(reply_table(std::move(value)), std::move(request_id), whole);
}

}  // namespace qv::driver::redis
