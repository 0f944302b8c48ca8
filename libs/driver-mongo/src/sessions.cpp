// The server's user connections from $currentOp, this window's own marked
// by the instance name each connection carries in its application name,
// and killOp for another connection's running operation.
#include <charconv>

#include "cells.h"
#include "connection.h"
#include "open_parts.h"
#include "sessions_parts.h"
#include "messages.h"
#include "qv/driver/session_address.h"

namespace qv::driver::mongo {

namespace {

std::optional<std::string> text_at(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  std::uint32_t n = 0;
  const char* s = bson_iter_utf8(&it, &n);
  return std::string(s, n);
}

std::optional<std::string> trimmed_at(const bson_t* doc, const char* key) {
  auto s = text_at(doc, key);
  if (!s) return std::nullopt;
  std::string t = trim_unicode_space(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::int64_t> integer_at(const bson_t* doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key)) return std::nullopt;
  if (BSON_ITER_HOLDS_INT32(&it)) return bson_iter_int32(&it);
  if (BSON_ITER_HOLDS_INT64(&it)) return bson_iter_int64(&it);
  return std::nullopt;
}

bool document_at(const bson_t* doc, const char* key, bson_t& out) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, key) || !BSON_ITER_HOLDS_DOCUMENT(&it)) return false;
  const std::uint8_t* data = nullptr;
  std::uint32_t len = 0;
  bson_iter_document(&it, &len, &data);
  return bson_init_static(&out, data, len);
}

std::vector<std::string_view> pieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    auto bar = s.find('|', from);
    out.push_back(s.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
    if (bar == std::string_view::npos) return out;
    from = bar + 1;
  }
}

bool names_one_of(const std::optional<std::string>& name, const std::vector<std::string>& recognised) {
  if (!name) return false;
  for (auto piece : pieces(*name))
    for (const auto& id : recognised)
      if (piece == id) return true;
  return false;
}

// "quorvantel-{digits}-{digits}-{digits}": the form of an instance name.
bool instance_name_form(std::string_view s) {
  constexpr std::string_view head = "quorvantel-";
  if (s.substr(0, head.size()) != head) return false;
  s.remove_prefix(head.size());
  int groups = 0;
  for (auto part : [&] {
         std::vector<std::string_view> v;
         std::size_t from = 0;
         for (;;) {
           auto d = s.find('-', from);
           v.push_back(s.substr(from, d == std::string_view::npos ? std::string_view::npos : d - from));
           if (d == std::string_view::npos) break;
           from = d + 1;
         }
         return v;
       }()) {
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++groups;
  }
  return groups == 3;
}

}  // namespace

std::optional<ServerSession> session_row(const bson_t* doc, const std::vector<std::string>& recognised) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc, "isFromUserConnection") || !BSON_ITER_HOLDS_BOOL(&it) || !bson_iter_bool(&it))
    return std::nullopt;
  auto id = integer_at(doc, "connectionId");
  if (!id) return std::nullopt;
  ServerSession row;
  row.id = std::to_string(*id);
  bson_t meta, part;
  if (document_at(doc, "clientMetadata", meta)) {
    if (document_at(&meta, "driver", part) && names_one_of(text_at(&part, "name"), recognised)) row.mine = true;
    if (document_at(&meta, "application", part) && names_one_of(text_at(&part, "name"), recognised)) row.mine = true;
  }
  bson_iter_t users, first;
  if (bson_iter_init_find(&users, doc, "effectiveUsers") && BSON_ITER_HOLDS_ARRAY(&users) &&
      bson_iter_recurse(&users, &first) && bson_iter_next(&first) && BSON_ITER_HOLDS_DOCUMENT(&first)) {
    const std::uint8_t* data = nullptr;
    std::uint32_t len = 0;
    bson_iter_document(&first, &len, &data);
    bson_t user;
    if (bson_init_static(&user, data, len)) row.user = trimmed_at(&user, "user");
  }
  if (auto app = trimmed_at(doc, "appName")) {
    // The instance name travels at the end of the application name; the
    // list shows the name the application chose.
    auto bar = app->rfind('|');
    if (bar != std::string::npos && instance_name_form(std::string_view(*app).substr(bar + 1))) {
      std::string shown = trim_unicode_space(app->substr(0, bar));
      if (shown.empty()) row.application.reset();
      else row.application = shown;
    } else {
      row.application = std::move(*app);
    }
  }
  if (auto ns = trimmed_at(doc, "ns")) row.database = ns->substr(0, ns->find('.'));
  if (bson_iter_init_find(&it, doc, "active") && BSON_ITER_HOLDS_BOOL(&it))
    row.state = bson_iter_bool(&it) ? "active" : "idle";
  if (auto secs = integer_at(doc, "secs_running"); secs && *secs >= 0 && *secs <= 4294967295LL)
    row.seconds = static_cast<std::uint32_t>(*secs);
  bson_t command;
  if (document_at(doc, "command", command)) row.statement = one_line_document(&command);
  if (!row.mine)
    if (auto op = integer_at(doc, "opid")) row.ending_id = std::to_string(*op);
  return row;
}

std::optional<std::int64_t> operation_id(std::string_view address) {
  if (address.empty()) return std::nullopt;
  std::string_view digits = address;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

Answer<std::vector<ServerSession>> MongoConnection::server_sessions(std::vector<std::string> own_ids) {
  if (closed()) co_return err(connection_closed());
  std::vector<std::string> recognised{instance_name_};
  for (auto& id : own_ids) recognised.push_back(std::move(id));
  BsonPtr command = new_bson();
  BSON_APPEND_INT32(command.get(), "aggregate", 1);
  bson_t pipeline, stage, op, cursor;
  BSON_APPEND_ARRAY_BEGIN(command.get(), "pipeline", &pipeline);
  BSON_APPEND_DOCUMENT_BEGIN(&pipeline, "0", &stage);
  BSON_APPEND_DOCUMENT_BEGIN(&stage, "$currentOp", &op);
  BSON_APPEND_BOOL(&op, "allUsers", true);
  BSON_APPEND_BOOL(&op, "idleConnections", true);
  bson_append_document_end(&stage, &op);
  bson_append_array_end(&pipeline, &stage);
  bson_append_array_end(command.get(), &pipeline);
  BSON_APPEND_DOCUMENT_BEGIN(command.get(), "cursor", &cursor);
  bson_append_document_end(command.get(), &cursor);
  auto reply = co_await run_catalogue_command("admin", std::move(command));
  if (!reply) co_return err(std::move(reply.error()));
  bson_iter_t c, batch, item;
  if (!bson_iter_init_find(&c, reply->get(), "cursor") || !BSON_ITER_HOLDS_DOCUMENT(&c) ||
      !bson_iter_recurse(&c, &batch) || !bson_iter_find(&batch, "firstBatch") || !BSON_ITER_HOLDS_ARRAY(&batch))
    co_return err(AppError::internal(std::string(msg::kCatalogueCommandAnsweredReply)));
  std::vector<ServerSession> rows;
  if (bson_iter_recurse(&batch, &item))
    while (bson_iter_next(&item)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&item)) continue;
      const std::uint8_t* data = nullptr;
      std::uint32_t len = 0;
      bson_iter_document(&item, &len, &data);
      bson_t doc;
      if (!bson_init_static(&doc, data, len)) continue;
      if (auto row = session_row(&doc, recognised)) rows.push_back(std::move(*row));
    }
  co_return rows;
}

Answer<bool> MongoConnection::cancel_session(std::string address, std::vector<std::string>) {
  if (closed()) co_return err(connection_closed());
  auto op = operation_id(address);
  if (!op) co_return err(unknown_session(address, session_noun::kOperation));
  BsonPtr command = new_bson();
  BSON_APPEND_INT32(command.get(), "killOp", 1);
  BSON_APPEND_INT64(command.get(), "op", *op);
  auto reply = co_await run_catalogue_command("admin", std::move(command));
  if (!reply) co_return err(std::move(reply.error()));
  co_return true;
}

Answer<std::vector<std::string>> MongoConnection::own_session_ids() {
  co_return std::vector<std::string>{instance_name_};
}

}  // namespace qv::driver::mongo
