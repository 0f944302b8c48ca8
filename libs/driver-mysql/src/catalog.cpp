// The catalogue operations: tree levels, the column outline of a schema and
// the search, each one statement read whole under the connection's lock.
#include "connection.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::mysql {

namespace {
client::Io<CatalogRows> rows_of(client::Connection& c, std::string_view sql) {
  auto got = co_await c.query_all(sql);
  if (!got) co_return err(std::move(got).error());
  co_return CatalogRows{std::move(got->rows)};
}
}  // namespace

Answer<std::vector<TreeNode>> MysqlConnection::children(ObjectPath node, bool) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto level = tree_level(flavour_, node);
  if (!level) co_return err(std::move(level).error());
  CatalogRows rows;
  if (level->statement) {
    auto got = co_await rows_of(held->c(), *level->statement);
    if (!got) co_return err(app_error(got.error()));
    rows = std::move(*got);
  }
  co_return tree_nodes(flavour_, node, level->kind, rows);
}

Answer<std::vector<OutlineRelation>> MysqlConnection::outline(ObjectPath schema) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kBatchAskedSchema)));
  auto got = co_await rows_of(held->c(), columns_statement(schema.value[0], std::nullopt));
  if (!got) co_return err(app_error(got.error()));
  co_return outline_levels(schema, *got);
}

Answer<std::vector<TreeNode>> MysqlConnection::search(std::string needle, std::uint32_t limit) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto got = co_await rows_of(held->c(), search_statement(needle, limit));
  if (!got) co_return err(app_error(got.error()));
  co_return search_nodes(*got);
}

}  // namespace qv::driver::mysql
