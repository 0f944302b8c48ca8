#include "qv/commands/compare_rows.h"

#include <utility>

#include "qv/commands/compare.h"
#include "qv/transfer/relation_transfer.h"
#include "request_guards.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

AppError cannot_read_rows() { return AppError::refused("this connection cannot read a relation's rows"); }

AppError too_many_differences(std::size_t count) {
  return AppError::internal("these two relations differ in " + std::to_string(count) +
                            " places and a comparison carries " + std::to_string(kMaxRowDifferences));
}

}  // namespace

session::Answer<std::vector<RowDifference>> compare_relation_rows(session::Registry sessions, RowComparison ask,
                                                                  std::uint64_t budget) {
  // Ended on every way out, a refusal before the claim included.
  RequestEnder ender(sessions, ask.request);

  for (const std::string* side : {&ask.left_session, &ask.right_session}) {
    auto reads = sessions->session_has_duty(*side, Duty::Dump);
    if (!reads) co_return err(reads.error());
    if (!*reads) co_return err(cannot_read_rows());
  }

  auto claim = sessions->claim_request(ask.request);
  if (!claim) co_return err(claim.error());
  // The comparison sends nothing on the request's result channel; only the
  // cancel signal travels on.
  rt::CancelSignal cancel = claim->cancel;
  claim->acknowledged = {};

  auto left_plan = co_await transfer::dump_single_relation(sessions, ask.left_session, ask.left_path);
  if (!left_plan) co_return err(left_plan.error());
  auto right_plan = co_await transfer::dump_single_relation(sessions, ask.right_session, ask.right_path);
  if (!right_plan) co_return err(right_plan.error());

  auto left = co_await session::read_relation_rows(sessions, ask.request, cancel, ask.left_session,
                                                   left_plan->select, budget);
  if (!left) co_return err(left.error());
  auto key = co_await session::relation_row_key(sessions, ask.left_session, ask.left_path, left_plan->select,
                                                left->columns, cancel);
  if (!key) co_return err(key.error());
  auto right = co_await session::read_relation_rows(sessions, ask.request, cancel, ask.right_session,
                                                    right_plan->select, budget);
  if (!right) co_return err(right.error());

  auto differences = compare_row_sets(*left, *right, *key);
  if (!differences) co_return err(AppError::refused(describe_row_match_problem(differences.error())));
  if (differences->size() > kMaxRowDifferences) co_return err(too_many_differences(differences->size()));
  co_return std::move(*differences);
}

void register_compare_rows(Dispatcher& d, session::Registry sessions) {
  d.on_async("compare_relation_rows", [sessions](Call& c) -> asio::awaitable<Answer> {
    auto request = c.arg<RequestId>("requestId");
    if (!request) co_return Answer::refused(request.error());
    auto sides = read_compared_sides(c);
    if (!sides) co_return Answer::refused(sides.error());
    auto differences = co_await compare_relation_rows(
        sessions, RowComparison{request->value, std::move(sides->left.session), std::move(sides->left.path),
                                std::move(sides->right.session), std::move(sides->right.path)});
    co_return answer(differences);
  });
}

}  // namespace qv::commands
