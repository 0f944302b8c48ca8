#include "qv/commands/compare_rows.h"

#include <utility>
#include <vector>

#include "qv/commands/compare.h"
#include "qv/transfer/carry.h"
#include "qv/transfer/relation_transfer.h"
#include "request_guards.h"
#include "qv/commands/messages.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

AppError cannot_read_rows() { return AppError::refused(std::string(kCopyCannotRead)); }

AppError too_many_differences(std::size_t count) {
  return AppError::internal(std::string(msg::kTheseTwoRelationsDiffer) + std::to_string(count) +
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

  auto left_plan = co_await transfer::dump_single_relation(sessions, ask.left_session, ask.left_path, cancel);
  if (!left_plan) co_return err(left_plan.error());
  auto right_plan = co_await transfer::dump_single_relation(sessions, ask.right_session, ask.right_path, cancel);
  if (!right_plan) co_return err(right_plan.error());

  // The left side is held, as a store of its texts; the right is matched
  // against it row by row as it is read, and only what differs is kept.
  std::vector<std::string> left_columns;
  std::vector<ColumnMeta> left_described;
  RowStore left_rows;
  session::RowSink into_store{[&](std::vector<std::string> columns) { left_columns = std::move(columns); },
                              [&](std::vector<Row>& rows) {
                                for (const auto& row : rows) left_rows.add(row);
                              },
                              [&] { left_rows = RowStore(); },
                              [&](const std::vector<ColumnMeta>& columns) { left_described = columns; }};
  auto left = co_await session::read_relation_rows_into(sessions, ask.request, cancel, ask.left_session,
                                                        left_plan->select, into_store, budget);
  if (!left) co_return err(left.error());
  auto key = co_await session::relation_row_key(sessions, ask.left_session, ask.left_path, left_plan->select,
                                                left_columns, cancel);
  if (!key) co_return err(key.error());

  // Two kinds write one value in texts of their own (t and 1, a moment with
  // its offset and without, bytes in two spellings, 1.5 and 1.500000): the
  // cells of two kinds are compared by value within each column's class.
  auto left_kind = sessions->session_dialect(ask.left_session);
  if (!left_kind) co_return err(left_kind.error());
  auto right_kind = sessions->session_dialect(ask.right_session);
  if (!right_kind) co_return err(right_kind.error());
  const bool by_value = *left_kind != *right_kind;
  const auto left_binary = sessions->drivers().driver_for(*left_kind).copy_forms().binary_text;
  const auto right_binary = sessions->drivers().driver_for(*right_kind).copy_forms().binary_text;

  RowMatcher matcher(std::move(left_rows), left_columns, std::move(*key), kMaxRowDifferences);
  bool described = false;
  session::RowSink into_matcher{
      [&](std::vector<std::string> columns) {
        // Only the first chunk describes the columns.
        if (!std::exchange(described, true)) matcher.right_columns(std::move(columns));
      },
      [&](std::vector<Row>& rows) {
        for (const auto& row : rows) matcher.right_row(row);
      },
      {},
      [&](const std::vector<ColumnMeta>& right) {
        if (!by_value || described) return;
        std::vector<CellCanon> lc(left_described.size()), rc(right.size());
        for (std::size_t i = 0; i < left_described.size(); ++i)
          for (std::size_t j = 0; j < right.size(); ++j) {
            if (right[j].name != left_described[i].name) continue;
            ValueClass cls = transfer::compared_class(left_described[i].class_, right[j].class_);
            if (cls == ValueClass::Text) break;
            lc[i] = [cls, left_binary](std::string_view t) { return transfer::comparable_value(t, cls, left_binary); };
            rc[j] = [cls, right_binary](std::string_view t) {
              return transfer::comparable_value(t, cls, right_binary);
            };
            break;
          }
        matcher.compare_by(std::move(lc), std::move(rc));
      }};
  auto right = co_await session::read_relation_rows_into(sessions, ask.request, cancel, ask.right_session,
                                                         right_plan->select, into_matcher, budget);
  if (!right) co_return err(right.error());

  auto matched = matcher.finish();
  if (!matched) co_return err(AppError::refused(describe_row_match_problem(matched.error())));
  if (matched->count > kMaxRowDifferences) co_return err(too_many_differences(matched->count));
  co_return std::move(matched->differences);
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
