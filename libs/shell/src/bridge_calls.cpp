#include "bridge_calls.h"

#include <atomic>
#include <exception>
#include <memory>

#include "messages.h"
#include "qv/shell/grants.h"

namespace qv::shell::bridge {

std::string answer_text(std::int64_t id, const CallAnswer& a) {
  std::string m = "{\"id\":" + std::to_string(id);
  switch (a.kind) {
    case CallAnswer::Kind::Ok:
      m += ",\"ok\":";
      write_json(a.value, m);
      break;
    case CallAnswer::Kind::Error:
      m += ",\"err\":";
      write_json(a.value, m);
      break;
    case CallAnswer::Kind::Refusal:
      m += ",\"err\":";
      write_json_string(a.refusal, m);
      break;
  }
  m.push_back('}');
  return m;
}

std::optional<MessageFault> handle_message(std::string_view text, WindowSocket& socket) {
  auto parsed = parse_json(text, JsonParseOptions{64});
  // Not JSON: nothing in it can be answered, and a silent drop would leave
  // the page waiting for ever; closing rejects whatever it still waits for.
  if (!parsed.ok()) return MessageFault::NotJson;
  if (!parsed->is_object()) return MessageFault::NotACall;
  Json& msg = *parsed;
  const Json* idv = msg.find("id");
  const Json* cmdv = msg.find("cmd");
  if (!idv) return MessageFault::NotACall;
  if (idv->type() != Json::Type::Int) {
    // An id the pages never send (too large for 64 signed bits, a fraction,
    // a text): refused under the id exactly as written, never a wrapped one.
    std::string m = "{\"id\":";
    write_json(*idv, m);
    m += ",\"err\":";
    write_json_string(msg::kCallIdNotWhole, m);
    m.push_back('}');
    socket.send(std::move(m));
    return std::nullopt;
  }
  std::int64_t id = idv->as_int();
  auto answer = [&](const CallAnswer& a) { socket.send(answer_text(id, a)); };
  if (!cmdv || !cmdv->is_string()) {
    answer(CallAnswer::refused(std::string(msg::kCallNamesCommand)));
    return std::nullopt;
  }
  std::string cmd = cmdv->as_string();
  Json args = Json::object();
  if (Json* a = msg.find("args")) args = std::move(*a);

  if (auto refusal = check_grant(socket.grants(), socket.window(), cmd)) {
    answer(CallAnswer::refused(*refusal));
    return std::nullopt;
  }

  // The event area of the built-in operations.
  if (cmd.starts_with("plugin:event|")) {
    std::string_view op = std::string_view(cmd).substr(13);
    const Json* ev = args.find("event");
    if (!ev || !ev->is_string()) {
      answer(CallAnswer::refused(msg::missing_key(cmd, "event")));
      return std::nullopt;
    }
    const Json* payload = args.find("payload");
    Json p = payload ? *payload : Json();
    if (op == "listen" || op == "unlisten") {
      socket.listen(ev->as_string(), op == "listen");
      answer(CallAnswer::ok(Json()));
    } else if (op == "emit") {
      socket.emit(std::nullopt, ev->as_string(), p);
      answer(CallAnswer::ok(Json()));
    } else if (op == "emit_to") {
      const Json* target = args.find("target");
      if (!target || !target->is_string()) {
        answer(CallAnswer::refused(msg::missing_key(cmd, "target")));
        return std::nullopt;
      }
      socket.emit(target->as_string(), ev->as_string(), p);
      answer(CallAnswer::ok(Json()));
    } else {
      answer(CallAnswer::refused(msg::command_not_found(cmd)));
    }
    return std::nullopt;
  }

  auto once = std::make_shared<std::atomic<bool>>(false);
  auto reply = [send = socket.sender(), id, once](CallAnswer a) {
    if (once->exchange(true)) return;
    send(answer_text(id, a));
  };
  CallContext ctx{socket.window(), cmd, socket.connection()};
  try {
    socket.commands().call(ctx, std::move(args), socket.channel_opener(), reply);
  } catch (const std::exception&) {
    reply(CallAnswer::internal(msg::kBackgroundTaskPanicked));
  } catch (...) {
    reply(CallAnswer::internal(msg::kBackgroundTaskPanicked));
  }
  return std::nullopt;
}

}  // namespace qv::shell::bridge
