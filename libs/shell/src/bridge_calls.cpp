#include "bridge_calls.h"

#include <atomic>
#include <exception>
#include <memory>

#include "messages.h"
#include "qv/core/json_secret.h"
#include "qv/core/text_util.h"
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

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves `i` past the string that starts at text[i] (its quote); false when
// it does not end. `escaped` tells whether it holds a backslash.
bool skip_string(std::string_view text, std::size_t& i, bool& escaped) {
  escaped = false;
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      escaped = true;
      ++i;
    } else if (text[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// Moves `i` past the value that starts at text[i]; false when it does not end.
bool skip_value(std::string_view text, std::size_t& i) {
  std::size_t depth = 0;
  bool escaped = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      if (!skip_string(text, i, escaped)) return false;
      if (depth == 0) return true;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return true;  // the end of the object around it
      if (--depth == 0) {
        ++i;
        return true;
      }
    } else if (c == ',' && depth == 0) {
      return true;
    }
    ++i;
  }
  return false;
}

// The longest id written back: the pages' ids are short numbers.
constexpr std::size_t kIdMost = 64;

}  // namespace

bool CallIdScanner::feed(std::string_view piece) {
  std::size_t i = 0;
  const std::size_t n = piece.size();
  auto ends_bare = [](char c) { return c == ',' || c == '}' || blank(c); };
  while (i < n && state_ != State::Done) {
    const char c = piece[i];
    switch (state_) {
      case State::Start:
        if (blank(c)) {
          ++i;
        } else if (c == '{') {
          state_ = State::Key;
          ++i;
        } else {
          state_ = State::Done;
        }
        break;
      case State::Key:
        if (blank(c)) {
          ++i;
        } else if (c == '"') {
          state_ = State::InKey;
          key_.clear();
          plain_key_ = true;
          escaped_ = false;
          ++i;
        } else {
          state_ = State::Done;  // the object's end, with no id in it, or no JSON
        }
        break;
      case State::InKey:
        ++i;
        if (escaped_ || c == '\\') {
          escaped_ = !escaped_;
          plain_key_ = false;
        } else if (c == '"') {
          state_ = State::Colon;
        } else if (plain_key_ && key_.size() < 2) {
          key_.push_back(c);
        } else {
          plain_key_ = false;
        }
        break;
      case State::Colon:
        if (blank(c)) {
          ++i;
        } else if (c == ':') {
          state_ = State::Value;
          ++i;
        } else {
          state_ = State::Done;
        }
        break;
      case State::Value:
        if (blank(c)) {
          ++i;
        } else if (plain_key_ && key_ == "id") {
          id_.assign(1, c);
          escaped_ = false;
          state_ = c == '"' ? State::IdText : State::IdBare;
          ++i;
        } else if (c == '"') {
          depth_ = 0;
          escaped_ = false;
          state_ = State::InString;
          ++i;
        } else if (c == '{' || c == '[') {
          depth_ = 1;
          state_ = State::Nested;
          ++i;
        } else {
          state_ = State::Bare;
        }
        break;
      case State::InString: {
        if (escaped_) {
          escaped_ = false;
          ++i;
          break;
        }
        // Most of a large message is text: run to its next quote or
        // backslash at once.
        const auto at = piece.find_first_of("\"\\", i);
        if (at == std::string_view::npos) {
          i = n;
        } else if (piece[at] == '\\') {
          escaped_ = true;
          i = at + 1;
        } else {
          state_ = depth_ == 0 ? State::AfterValue : State::Nested;
          i = at + 1;
        }
        break;
      }
      case State::Nested:
        ++i;
        if (c == '"') {
          escaped_ = false;
          state_ = State::InString;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
          state_ = State::AfterValue;
        }
        break;
      case State::Bare:
        if (ends_bare(c)) state_ = State::AfterValue;
        else ++i;
        break;
      case State::AfterValue:
        if (blank(c)) {
          ++i;
        } else if (c == ',') {
          state_ = State::Key;
          ++i;
        } else {
          state_ = State::Done;
        }
        break;
      case State::IdText:
      case State::IdBare: {
        const bool text = state_ == State::IdText;
        if (!text && ends_bare(c)) {
          found_ = true;
          state_ = State::Done;
          break;
        }
        ++i;
        if (id_.size() >= kIdMost) {
          state_ = State::Done;
          break;
        }
        id_.push_back(c);
        if (!text) break;
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          found_ = true;
          state_ = State::Done;
        }
        break;
      }
      case State::Done: break;
    }
  }
  return state_ == State::Done;
}

std::optional<std::string> CallIdScanner::id() const {
  if (!found_ || !parse_json(id_).ok()) return std::nullopt;
  return id_;
}

std::string oversized_answer(std::string_view id, std::uint64_t size, std::uint64_t limit) {
  std::string m = "{\"id\":";
  m += id;
  m += ",\"err\":";
  write_json(CallAnswer::app_error("Refused", msg::request_too_large(size, limit)), m);
  m.push_back('}');
  return m;
}

std::string within_close_reason(std::string_view sentence) {
  // A close frame's payload is at most 125 bytes: two of the code, the rest
  // the reason.
  constexpr std::size_t kMost = 123;
  std::size_t end = 0;
  for (std::size_t i = 0; i < sentence.size();) {
    text::next_scalar(sentence, i);
    if (i > kMost) break;
    end = i;
  }
  return std::string(sentence.substr(0, end));
}

std::string close_reason(MessageFault fault, std::uint64_t size, std::uint64_t limit) {
  switch (fault) {
    case MessageFault::NotJson: return within_close_reason(msg::kClosedNotJson);
    case MessageFault::NotACall: return within_close_reason(msg::kClosedNotACall);
    case MessageFault::TooLarge: return within_close_reason(msg::request_too_large(size, limit));
    case MessageFault::Binary: return within_close_reason(msg::kClosedBinary);
  }
  return {};
}

std::string answer_too_large(std::int64_t id, std::uint64_t size, std::uint64_t room) {
  return answer_text(id, CallAnswer::internal(msg::answer_too_large(size, room)));
}

std::optional<std::string_view> peek_command(std::string_view text) {
  std::size_t i = 0;
  auto skip_blank = [&] {
    while (i < text.size() && blank(text[i])) ++i;
  };
  skip_blank();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skip_blank();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t key_at = i + 1;
    bool escaped = false;
    if (!skip_string(text, i, escaped) || escaped) return std::nullopt;
    const std::string_view key = text.substr(key_at, i - 1 - key_at);
    skip_blank();
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    skip_blank();
    if (key == "cmd") {
      if (i >= text.size() || text[i] != '"') return std::nullopt;
      const std::size_t at = i + 1;
      if (!skip_string(text, i, escaped) || escaped) return std::nullopt;
      return text.substr(at, i - 1 - at);
    }
    if (!skip_value(text, i)) return std::nullopt;
    skip_blank();
    if (i >= text.size() || text[i] != ',') return std::nullopt;
    ++i;
  }
}

std::optional<MessageFault> handle_message(std::string_view text, WindowSocket& socket) {
  // A call that may carry a password is read so that no copy of it is left
  // behind: its document is overwritten when this reading lets it go, and
  // the part handed on (its arguments) by the command that lets it go.
  const bool secret = [&] {
    auto named = peek_command(text);
    return !named || socket.carries_secrets(*named);
  }();
  auto parsed = secret ? parse_secret_json(text, JsonParseOptions{64}) : parse_json(text, JsonParseOptions{64});
  // Not JSON: nothing in it can be answered, and a silent drop would leave
  // the page waiting for ever; closing rejects whatever it still waits for.
  if (!parsed.ok()) return MessageFault::NotJson;
  if (!parsed->is_object()) {
    if (secret) wipe_json(*parsed);
    return MessageFault::NotACall;
  }
  Json& msg = *parsed;
  Json args = Json::object();
  struct WipeOnLeave {
    Json& msg;
    Json& args;
    bool secret;
    ~WipeOnLeave() {
      if (!secret) return;
      wipe_json(msg);
      wipe_json(args);
    }
  } wiped{msg, args, secret};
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
  auto reply = [send = socket.answerer(), id, once](CallAnswer a) {
    if (once->exchange(true)) return;
    send(id, answer_text(id, a));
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
