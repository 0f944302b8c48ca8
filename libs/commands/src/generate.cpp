#include "qv/commands/generate.h"

#include <algorithm>
#include <string>

#include "qv/commands/dispatcher.h"
#include "qv/commands/load_road.h"
#include "qv/commands/messages.h"
#include "qv/commands/records.h"
#include "qv/shell/command_sink.h"
#include "qv/transfer/generate_spec.h"
#include "request_guards.h"

namespace qv::commands {

namespace {

// The spec argument, read by the generator's own reader so that the sample
// and the press accept exactly the same texts.
Result<GenerateSpec, std::string> spec_argument(const Call& c) {
  const Json* raw = arg_value(c.args(), "spec");
  if (!raw) return err(missing_key("spec", c.command()));
  auto spec = transfer::read_generate_spec(*raw);
  if (!spec) return err(invalid_args("spec", c.command(), spec.error()));
  return spec;
}

Json rows_to_json(const std::vector<transfer::GeneratedRow>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json cells = Json::array();
    for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json());
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace

Result<std::vector<transfer::GeneratedRow>, AppError> generate_for_columns(std::size_t columns,
                                                                           const GenerateSpec& spec) {
  if (columns != spec.rules.size()) return err(AppError::internal(msg::rule_count_differs(columns, spec.rules.size())));
  if (spec.rows > MOST_GENERATED_ROWS)
    return err(AppError::internal(msg::too_many_rows(spec.rows, MOST_GENERATED_ROWS)));
  auto rows = transfer::generate_values(spec);
  if (!rows) return err(AppError::internal(transfer::describe(rows.error())));
  return std::move(*rows);
}

Result<std::vector<transfer::GeneratedRow>, AppError> sample_of(GenerateSpec spec) {
  spec.rows = std::min(spec.rows, transfer::SAMPLE_ROWS);
  auto rows = transfer::generate_values(spec);
  if (!rows) return err(AppError::internal(transfer::describe(rows.error())));
  return std::move(*rows);
}

void register_generate(Dispatcher& d, SessionServices services) {
  d.on_sync("sample_rows", [](Call& c) -> Answer {
    auto spec = spec_argument(c);
    if (!spec) return Answer::refused(spec.error());
    auto rows = sample_of(std::move(*spec));
    if (!rows) return answer_error(rows.error());
    return Answer::ok(rows_to_json(*rows));
  });
  auto sv = std::make_shared<SessionServices>(std::move(services));
  d.on_async("generate_rows", [sv](Call& c) -> boost::asio::awaitable<Answer> {
    auto session = c.arg<SessionId>("sessionId");
    if (!session) co_return Answer::refused(session.error());
    auto request = c.arg<RequestId>("requestId");
    if (!request) co_return Answer::refused(request.error());
    auto path = c.arg<ObjectPath>("path");
    if (!path) co_return Answer::refused(path.error());
    auto columns = c.arg<std::vector<std::string>>("columns");
    if (!columns) co_return Answer::refused(columns.error());
    auto spec = spec_argument(c);
    if (!spec) co_return Answer::refused(spec.error());
    auto channel = c.channel("onProgress");
    if (!channel) co_return Answer::refused(channel.error());
    ChannelEnder ends{*channel};

    // Everything that can be refused without the database is, before the
    // session is touched; the begun request is ended either way.
    auto rows = generate_for_columns(columns->size(), *spec);
    if (!rows) {
      sv->sessions->end_request(request->value);
      co_return answer_error(rows.error());
    }
    const std::size_t width = columns->size();
    LoadJob job{std::move(*path),
                std::move(*columns),
                std::move(*rows),
                load_batch_rows(width),
                load_progress_sender(*channel),
                {},
                true};
    auto totals = co_await run_load(sv->sessions, session->value, request->value, std::move(job));
    if (!totals) co_return answer_error(totals.error());
    co_return Answer::ok(to_json(LoadOutcome{totals->rows, totals->batches}));
  });
}

}  // namespace qv::commands
