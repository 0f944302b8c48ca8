#include "qv/commands/edit.h"
#include "qv/commands/messages.h"

#include "qv/commands/args.h"
#include "qv/commands/dispatcher.h"

namespace qv::commands {

using boost::asio::awaitable;

namespace {

std::string invalid_length(std::size_t n, std::string_view what, std::size_t expected) {
  return msg::invalid_length_of_struct(n, what, expected);
}

// An array shape becomes the object of the same members, so that the one
// record reader judges both.
std::optional<std::string> as_object(Json& v, std::string_view what, std::initializer_list<const char*> names) {
  if (!v.is_array()) return std::nullopt;
  JsonArray items = std::move(v.as_array());
  if (items.size() != names.size()) return invalid_length(items.size(), what, names.size());
  JsonObject o;
  std::size_t i = 0;
  for (const char* n : names) o.emplace_back(n, std::move(items[i++]));
  v = Json(std::move(o));
  return std::nullopt;
}

std::optional<std::string> shape_cell(Json& v) {
  return as_object(v, "CellEdit", {"column", "value", "old", "compare", "expression"});
}

std::optional<std::string> shape_row(Json& v) {
  if (auto e = as_object(v, "RowEdit", {"row", "action", "key", "cells"})) return e;
  if (!v.is_object()) return std::nullopt;
  for (auto& [k, m] : v.as_object())
    if (k == "cells" && m.is_array())
      for (Json& cell : m.as_array())
        if (auto e = shape_cell(cell)) return e;
  return std::nullopt;
}

std::optional<std::string> shape_set(Json& v) {
  if (auto e = as_object(v, "EditSet", {"rows"})) return e;
  if (!v.is_object()) return std::nullopt;
  for (auto& [k, m] : v.as_object())
    if (k == "rows" && m.is_array())
      for (Json& row : m.as_array())
        if (auto e = shape_row(row)) return e;
  return std::nullopt;
}

// The three arguments of preview_edits and apply_edits.
struct EditArgs {
  std::string session;
  std::string sql;
  EditSet set;
};

Result<EditArgs, std::string> read_edit_args(const Call& c) {
  auto session = c.arg<SessionId>("sessionId");
  if (!session) return err(session.error());
  auto sql = c.arg<std::string>("sql");
  if (!sql) return err(sql.error());
  const Json* v = arg_value(c.args(), "set");
  if (!v) return err(missing_key("set", c.command()));
  auto set = read_edit_set(*v);
  if (!set) return err(invalid_args("set", c.command(), set.error()));
  return EditArgs{std::move(session->value), std::move(*sql), std::move(*set)};
}

AppError expression_refusal(std::string text) { return AppError::internal(std::move(text)); }

}  // namespace

Result<EditSet, std::string> read_edit_set(const Json& v) {
  Json shaped = v;
  if (auto e = shape_set(shaped)) return err(std::move(*e));
  EditSet out;
  if (auto refusal = desc::read(shaped, out)) return err(std::move(*refusal));
  return out;
}

void register_edit(Dispatcher& d, session::Registry sessions) {
  d.on_async("result_editability", [sessions](Call& c) -> awaitable<Answer> {
    auto id = c.arg<SessionId>("sessionId");
    if (!id) co_return Answer::refused(id.error());
    auto sql = c.arg<std::string>("sql");
    if (!sql) co_return Answer::refused(sql.error());
    auto handle = sessions->find_work_session(id->value);
    if (!handle) co_return answer_error(handle.error());
    Result<Editability, AppError> verdict = err(AppError::internal(""));
    {
      auto held = co_await session::hold(std::move(*handle));
      if (held) verdict = co_await (*held)->editability(std::move(*sql));
      else verdict = err(held.error());
    }
    if (!verdict) co_return answer_error(verdict.error());
    co_return Answer::ok(to_json(*verdict));
  });

  d.on_async("preview_edits", [sessions](Call& c) -> awaitable<Answer> {
    auto a = read_edit_args(c);
    if (!a) co_return Answer::refused(a.error());
    if (auto refusal = expression_is_one(a->set)) co_return answer_error(expression_refusal(std::move(*refusal)));
    auto handle = sessions->find_work_session(a->session);
    if (!handle) co_return answer_error(handle.error());
    Result<std::vector<std::string>, AppError> texts = err(AppError::internal(""));
    {
      auto held = co_await session::hold(std::move(*handle));
      if (held) texts = co_await (*held)->render_edits(std::move(a->sql), a->set);
      else texts = err(held.error());
    }
    if (!texts) co_return answer_error(texts.error());
    JsonArray out;
    for (auto& t : *texts) out.emplace_back(std::move(t));
    co_return Answer::ok(Json(std::move(out)));
  });

  d.on_async("apply_edits", [sessions](Call& c) -> awaitable<Answer> {
    auto a = read_edit_args(c);
    if (!a) co_return Answer::refused(a.error());
    if (auto refusal = expression_is_one(a->set)) co_return answer_error(expression_refusal(std::move(*refusal)));
    auto read_only = sessions->session_is_read_only(a->session);
    if (!read_only) co_return answer_error(read_only.error());
    if (*read_only) co_return answer_error(session::refuse_read_only());
    auto handle = sessions->find_work_session(a->session);
    if (!handle) co_return answer_error(handle.error());
    Result<EditReport, AppError> report = err(AppError::internal(""));
    {
      // One hold from the state question to the end of the apply.
      auto held = co_await session::hold(std::move(*handle));
      if (!held) co_return answer_error(held.error());
      auto state = co_await (*held)->transaction_state();
      if (!state) co_return answer_error(state.error());
      driver::EditRequest request{std::move(a->sql), std::move(a->set), state->state != TxState::Idle};
      report = co_await (*held)->write_edits(request);
    }
    if (!report) co_return answer_error(report.error());
    co_return Answer::ok(to_json(*report));
  });
}

}  // namespace qv::commands
