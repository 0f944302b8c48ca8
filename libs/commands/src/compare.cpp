#include "qv/commands/compare.h"

#include "qv/core/schema_compare.h"

namespace qv::commands {

namespace asio = boost::asio;

asio::awaitable<Result<std::vector<Difference>, AppError>> compare_schema_pair(session::Registry sessions,
                                                                               SchemaPair pair) {
  auto read = co_await session::read_schema_snapshots(sessions, std::move(pair.left), std::move(pair.right));
  if (!read) co_return err(read.error());
  co_return within_difference_limit(schema_differences(read->left, read->right));
}

asio::awaitable<Result<CompareScript, AppError>> compose_compare_script(session::Registry sessions, SchemaPair pair) {
  std::string target = pair.right.session;
  auto read = co_await session::read_schema_snapshots(sessions, std::move(pair.left), std::move(pair.right));
  if (!read) co_return err(read.error());
  auto planned = schema_changes(read->left, read->right);
  CompareScript script;
  // One change at a time, each taking the target's catalogue lock for its
  // own render only; the first refusal ends the whole answer, since a script
  // silently missing a statement would leave the schemas differing.
  for (auto& change : planned.changes) {
    auto statements = co_await session::preview_structure_change(sessions, target, std::move(change));
    if (!statements) co_return err(statements.error());
    for (auto& s : *statements) script.statements.push_back(std::move(s));
  }
  script.unwritable = std::move(planned.unwritable);
  co_return script;
}

Result<SchemaPair, std::string> read_compared_sides(const Call& c) {
  auto left_session = c.arg<SessionId>("leftSession");
  if (!left_session) return err(left_session.error());
  auto left_path = c.arg<ObjectPath>("leftPath");
  if (!left_path) return err(left_path.error());
  auto right_session = c.arg<SessionId>("rightSession");
  if (!right_session) return err(right_session.error());
  auto right_path = c.arg<ObjectPath>("rightPath");
  if (!right_path) return err(right_path.error());
  return SchemaPair{{left_session->value, std::move(*left_path)}, {right_session->value, std::move(*right_path)}};
}

void register_compare(Dispatcher& d, session::Registry sessions) {
  d.on_async("compare_schemas", [sessions](Call& c) -> asio::awaitable<Answer> {
    auto pair = read_compared_sides(c);
    if (!pair) co_return Answer::refused(pair.error());
    co_return answer(co_await compare_schema_pair(sessions, std::move(*pair)));
  });
  d.on_async("compare_script", [sessions](Call& c) -> asio::awaitable<Answer> {
    auto pair = read_compared_sides(c);
    if (!pair) co_return Answer::refused(pair.error());
    co_return answer(co_await compose_compare_script(sessions, std::move(*pair)));
  });
}

}  // namespace qv::commands
