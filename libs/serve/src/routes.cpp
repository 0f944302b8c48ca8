// The router and the handlers of the sharing protocol. The router never
// answers 404 itself: every GET path it does not name is the door's, and a
// method a row does not take is 405 with an empty body.
#include "qv/serve/routes.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "lock.h"
#include "qv/core/text_util.h"
#include "qv/serve/messages.h"

namespace qv::serve {

namespace {

using boost::asio::awaitable;

HttpResponse json_answer(unsigned status, std::string body) {
  return HttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

enum class Row { Pair, Hello, Ask, Who, Door };

Row row_of(std::string_view path) {
  if (path == "/pair") return Row::Pair;
  if (path == "/hello") return Row::Hello;
  if (path == "/ask") return Row::Ask;
  if (path == "/who") return Row::Who;
  return Row::Door;
}

bool is_get(std::string_view method) { return method == "GET" || method == "HEAD"; }

std::int64_t now_of(const RouteState& s) { return s.clock->unix_ms(); }

HttpResponse proven(HttpResponse r, DeviceId by) {
  r.proven = true;
  r.device = std::move(by);
  return r;
}

awaitable<HttpResponse> answer_pairing(const RouteState& s, const HttpRequest& req) {
  auto asked = read_pair_asked(req.headers, req.body);
  if (!asked) co_return std::move(asked).error();
  if (text::scalar_count(asked->name) > kNameMost) co_return refuse_request(400, msg::kNameTooLong);
  RedeemOutcome outcome;
  {
    auto g = co_await detail::take(s.doorway->lock);
    outcome = s.doorway->doorway.redeem_code(asked->code, asked->name, now_of(s), req.peer);
  }
  if (std::holds_alternative<NothingOffered>(outcome)) co_return refuse_request(403, msg::kNothingOffered);
  if (std::holds_alternative<CodeExpired>(outcome)) co_return refuse_request(403, msg::kExpired);
  if (std::holds_alternative<WrongCode>(outcome)) co_return refuse_request(403, msg::kWrongCode);
  auto& p = std::get<Paired>(outcome);
  std::string body = "{\"id\":";
  write_json_string(p.id.value, body);
  body += ",\"token\":";
  write_json_string(p.token, body);
  body += "}";
  // The right code came on this connection: it is the new device's.
  co_return proven(json_answer(200, std::move(body)), std::move(p.id));
}

awaitable<HttpResponse> answer_hello(const RouteState& s, const HttpRequest& req) {
  auto token = bearer_token(req.headers);
  if (!token) co_return refuse_request(401, msg::kUnknown);
  std::string body;
  DeviceId device;
  {
    auto g = co_await detail::take(s.doorway->lock);
    auto who = s.doorway->doorway.recognise_token(*token, now_of(s));
    if (!who) co_return refuse_request(401, msg::kUnknown);
    std::string name;
    for (const auto& row : s.doorway->doorway.list_paired_devices())
      if (row.id == who->id) name = row.name;
    body = "{\"id\":";
    write_json_string(who->id.value, body);
    body += ",\"name\":";
    write_json_string(name, body);
    body += "}";
    device = who->id;
  }
  co_return proven(json_answer(200, std::move(body)), std::move(device));
}

// The paired device that holds the request's token, without moving its
// last_seen: the head is judged before the body is read, and a body that
// then fails its reading leaves the device as it was.
awaitable<std::optional<DeviceId>> head_is_a_devices(const RouteState& s, const HeaderList& headers) {
  auto token = bearer_token(headers);
  if (!token) co_return std::nullopt;
  auto g = co_await detail::take(s.doorway->lock);
  co_return s.doorway->doorway.device_of_token(*token);
}

awaitable<HttpResponse> answer_ask(const RouteState& s, HttpRequest req) {
  // The listener has judged the head before reading the body; a caller that
  // hands a whole request is answered in the same order.
  auto asker = co_await head_is_a_devices(s, req.headers);
  if (!asker) co_return refuse_request(401, msg::kUnknown);
  auto question = read_question(req.headers, req.body);
  if (!question) co_return proven(std::move(question).error(), std::move(*asker));
  // Again, now moving last_seen: the device may have been forgotten while
  // its body came.
  auto who = co_await authenticate_device(s, req.headers);
  if (!who) co_return refuse_request(401, msg::kUnknown);
  if (!s.answerer->may_ask(question->cmd))
    co_return proven(
        json_answer(403, write_app_error(AppError::refused(question->cmd + std::string(msg::kNotForDevices)))),
        who->id);
  // Letting go of a reading or a session is always taken: refusing it
  // would keep what the budget is there to free, and its answer is small.
  std::shared_ptr<AnswerBudget::Ticket> ticket;
  if (question->cmd != "cancel_query" && question->cmd != "close_session") {
    ticket = s.answers->enter(who->id);
    if (!ticket)
      co_return proven(json_answer(400, write_app_error(AppError::connection(std::string(msg::kAnswersHeld), true))),
                       who->id);
  }
  const bool opening = question->cmd == "open_session";
  auto answered =
      co_await s.answerer->answer(who->id, who->may_write, std::move(question->cmd), std::move(question->args));
  // The host may have forgotten the device, or taken its writing back, after
  // its token was checked; the let-go that came with it then came before
  // whatever this question opened, which was recorded as the device's all the
  // same. Let go again, so that nothing stays open for a forgotten device and
  // no session that may write stays with one that may not. A forgotten device
  // gets nothing of the answer: it is nobody here now.
  std::optional<Recognised> now;
  {
    auto token = bearer_token(req.headers);
    auto g = co_await detail::take(s.doorway->lock);
    if (token) now = s.doorway->doorway.standing_of_token(*token);
  }
  if (!now) {
    co_await s.answerer->let_go(who->id);
    co_return refuse_request(401, msg::kUnknown);
  }
  if (who->may_write && !now->may_write && opening && answered) {
    co_await s.answerer->let_go(who->id);
    answered = err(AppError::refused(std::string(msg::kLetGoWhileOpening)));
  }
  HttpResponse res;
  if (!answered) res = json_answer(400, write_app_error(answered.error()));
  // Moved, not copied: an answer may hold a whole page of rows.
  else if (auto* written = std::get_if<WrittenJson>(&*answered)) res = json_answer(200, std::move(written->text));
  else res = json_answer(200, write_sorted_json(std::move(std::get<Json>(*answered))));
  if (ticket) ticket->carry(res.body.size());
  res.ticket = std::move(ticket);
  co_return proven(std::move(res), who->id);
}

awaitable<HttpResponse> answer_who(const RouteState& s, const HttpRequest& req) {
  auto who = co_await authenticate_device(s, req.headers);
  if (!who) co_return refuse_request(401, msg::kUnknown);
  std::vector<Someone> list;
  list.push_back(Someone{std::nullopt, co_await s.answerer->host_holdings()});
  for (auto& one : co_await devices_present(*s.doorway, *s.answerer, now_of(s), who->id))
    list.push_back(std::move(one));
  co_return proven(json_answer(200, write_json(to_json(list))), who->id);
}

void write_verdict(const HostKeyVerdict& v, std::string& out) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        out += "{\"state\":";
        if constexpr (std::is_same_v<T, HostKeyVerdict::Trusted>) {
          out += "\"trusted\"";
        } else if constexpr (std::is_same_v<T, HostKeyVerdict::Changed>) {
          out += "\"changed\",\"line\":";
          out += s.line ? std::to_string(*s.line) : "null";
        } else if constexpr (std::is_same_v<T, HostKeyVerdict::Downgraded>) {
          out += "\"downgraded\",\"known\":";
          write_json_string(s.known, out);
          out += ",\"offered\":";
          write_json_string(s.offered, out);
        } else {
          out += std::is_same_v<T, HostKeyVerdict::Unknown> ? "\"unknown\"" : "\"noFile\"";
          out += ",\"fingerprint\":";
          write_json_string(s.fingerprint, out);
          out += ",\"algorithm\":";
          write_json_string(s.algorithm, out);
        }
        out += "}";
      },
      v.value);
}

}  // namespace

std::optional<std::size_t> body_limit_for(std::string_view target) {
  auto path = path_of(target);
  if (path == "/pair") return kPairBodyLimit;
  if (path == "/ask") return kAskBodyLimit;
  return std::nullopt;
}

HttpResponse refuse_request(unsigned status, std::string_view code) {
  std::string body = "{";
  write_json_string("refused", body);
  body += ":";
  write_json_string(code, body);
  body += "}";
  return json_answer(status, std::move(body));
}

awaitable<HttpResponse> answer_request(const RouteState& state, HttpRequest request) {
  const std::string_view method = request.method;
  switch (row_of(path_of(request.target))) {
    case Row::Pair:
      if (method != "POST") co_return HttpResponse{405, {}, {}};
      co_return co_await answer_pairing(state, request);
    case Row::Hello:
      if (!is_get(method)) co_return HttpResponse{405, {}, {}};
      co_return co_await answer_hello(state, request);
    case Row::Ask:
      if (method != "POST") co_return HttpResponse{405, {}, {}};
      co_return co_await answer_ask(state, std::move(request));
    case Row::Who:
      if (!is_get(method)) co_return HttpResponse{405, {}, {}};
      co_return co_await answer_who(state, request);
    case Row::Door:
      if (!is_get(method)) co_return HttpResponse{405, {}, {}};
      co_return serve_door_page(*state.door_files, request.target, state.door_cache.get());
  }
  co_return HttpResponse{405, {}, {}};
}

awaitable<HeadVerdict> judge_head(const RouteState& state, const HttpRequest& head) {
  HeadVerdict v;
  const auto row = row_of(path_of(head.target));
  if (row != Row::Pair && row != Row::Ask) co_return v;
  // A guarded row that does not take the method answers 405 once the body
  // has come within its limits; the body itself is never looked at.
  if (head.method != "POST") {
    v.keep_body = false;
    co_return v;
  }
  if (row == Row::Ask) {
    auto asker = co_await head_is_a_devices(state, head.headers);
    v.proven = asker.has_value();
    if (asker) v.device = std::move(*asker);
    else v.refusal = refuse_request(401, msg::kUnknown);
  } else if (state.doorway) {
    auto g = co_await detail::take(state.doorway->lock);
    const auto& offer = state.doorway->doorway.offer();
    v.answers_offer = offer && now_of(state) < offer->expires_at;
  }
  co_return v;
}

std::optional<std::string> bearer_token(const HeaderList& headers) {
  const std::string* v = first_header(headers, "authorization");
  if (!v || v->empty()) return std::nullopt;
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  constexpr std::string_view scheme = "Bearer ";
  if (v->size() <= scheme.size() || std::string_view(*v).substr(0, scheme.size()) != scheme) return std::nullopt;
  return v->substr(scheme.size());
}

awaitable<std::optional<Recognised>> authenticate_device(const RouteState& state, const HeaderList& headers) {
  auto token = bearer_token(headers);
  if (!token) co_return std::nullopt;
  auto g = co_await detail::take(state.doorway->lock);
  co_return state.doorway->doorway.recognise_token(*token, now_of(state));
}

std::string write_app_error(const AppError& error) {
  std::string out;
  auto kind = [&](std::string_view k) {
    out += "{\"kind\":\"";
    out += k;
    out += "\"";
  };
  auto message_only = [&](std::string_view k, const std::string& m) {
    kind(k);
    out += ",\"data\":{\"message\":";
    write_json_string(m, out);
    out += "}}";
  };
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AppError::Connection>) {
          kind("Connection");
          out += ",\"data\":{\"message\":";
          write_json_string(e.message, out);
          out += e.retriable ? ",\"retriable\":true}}" : ",\"retriable\":false}}";
        } else if constexpr (std::is_same_v<T, AppError::Query>) {
          kind("Query");
          out += ",\"data\":{\"message\":";
          write_json_string(e.message, out);
          out += ",\"sqlstate\":";
          if (e.sqlstate) write_json_string(*e.sqlstate, out);
          else out += "null";
          out += ",\"position\":";
          out += e.position ? std::to_string(*e.position) : "null";
          out += "}}";
        } else if constexpr (std::is_same_v<T, AppError::Tunnel>) {
          message_only("Tunnel", e.message);
        } else if constexpr (std::is_same_v<T, AppError::HostKey>) {
          kind("HostKey");
          out += ",\"data\":{\"message\":";
          write_json_string(e.message, out);
          out += ",\"verdict\":";
          write_verdict(e.verdict, out);
          out += "}}";
        } else if constexpr (std::is_same_v<T, AppError::PasswordNeeded>) {
          message_only("PasswordNeeded", e.message);
        } else if constexpr (std::is_same_v<T, AppError::Secrets>) {
          message_only("Secrets", e.message);
        } else if constexpr (std::is_same_v<T, AppError::Cancelled>) {
          kind("Cancelled");
          out += "}";
        } else if constexpr (std::is_same_v<T, AppError::Refused>) {
          message_only("Refused", e.message);
        } else if constexpr (std::is_same_v<T, AppError::Internal>) {
          message_only("Internal", e.message);
        } else {
          kind("NoFile");
          out += e.folder ? ",\"data\":{\"folder\":true}}" : ",\"data\":{\"folder\":false}}";
        }
      },
      error.value);
  return out;
}

awaitable<std::vector<Someone>> devices_present(GuardedDoorway& doorway, Answerer& answerer, std::int64_t now,
                                                std::optional<DeviceId> leave_out) {
  const std::int64_t cutoff = now - kPresenceWindowMs;
  std::vector<DeviceId> stale;
  std::vector<PairedDevice> rows;
  {
    auto g = co_await detail::take(doorway.lock);
    stale = doorway.doorway.list_stale_devices(cutoff);
    rows = doorway.doorway.list_paired_devices();
  }
  std::unordered_set<DeviceId> absent(stale.begin(), stale.end());
  std::vector<Someone> out;
  for (const auto& row : rows) {
    if (absent.count(row.id) || (leave_out && row.id == *leave_out)) continue;
    out.push_back(Someone{row.name, co_await answerer.device_holdings(row.id)});
  }
  co_return out;
}

}  // namespace qv::serve
