// One exchange with a paired machine, its refusals, and the presence list.
// The readers here are strict on purpose: a refusal is believed only when it
// is exactly an AppError, so a proxy's error page or the sharing server's own
// {"refused": code} bodies reach the person as the status they carried.
#include "qv/serve/machine_dial.h"

#include <cstdio>
#include <utility>

#include "qv/core/json.h"
#include "qv/runtime/task.h"
#include "qv/serve/messages.h"
#include "qv/serve/pinned_client.h"

namespace qv::serve {

namespace asio = boost::asio;

namespace {

using Reason = std::string;

// The members of an object, each key at most once.
Result<const JsonObject*, Reason> unique_members(const Json& v, std::string_view what) {
  if (!v.is_object()) return err(Reason("expected ") + std::string(what) + " as an object");
  const auto& o = v.as_object();
  for (std::size_t i = 0; i < o.size(); ++i)
    for (std::size_t j = i + 1; j < o.size(); ++j)
      if (o[i].first == o[j].first) return err("duplicate field `" + o[i].first + "`");
  return &o;
}

const Json* member(const JsonObject& o, std::string_view key) {
  for (const auto& [k, v] : o)
    if (k == key) return &v;
  return nullptr;
}

Result<std::string, Reason> text_field(const JsonObject& o, std::string_view key) {
  const Json* v = member(o, key);
  if (!v) return err("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return err("invalid type for `" + std::string(key) + "`, expected a string");
  return v->as_string();
}

Result<bool, Reason> flag_field(const JsonObject& o, std::string_view key) {
  const Json* v = member(o, key);
  if (!v) return err("missing field `" + std::string(key) + "`");
  if (!v->is_bool()) return err("invalid type for `" + std::string(key) + "`, expected a boolean");
  return v->as_bool();
}

// A whole number that fits 32 bits unsigned, or null/absent.
Result<std::optional<std::uint32_t>, Reason> u32_of(const Json* v, std::string_view key) {
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  if (!v->is_integer()) return err("invalid type for `" + std::string(key) + "`, expected u32");
  if (v->type() == Json::Type::Int && v->as_int() < 0) return err("invalid value for `" + std::string(key) + "`");
  std::uint64_t n = v->as_uint();
  if (n > 0xFFFFFFFFull) return err("invalid value for `" + std::string(key) + "`");
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
}

Result<std::optional<std::string>, Reason> optional_text(const JsonObject& o, std::string_view key) {
  const Json* v = member(o, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return err("invalid type for `" + std::string(key) + "`, expected a string");
  return std::optional<std::string>(v->as_string());
}

Result<HostKeyVerdict, Reason> read_verdict(const Json& v) {
  std::string state;
  std::vector<const Json*> fields;  // positional form
  const JsonObject* o = nullptr;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty() || !a[0].is_string()) return err(Reason("a verdict's state must be text"));
    state = a[0].as_string();
    for (std::size_t i = 1; i < a.size(); ++i) fields.push_back(&a[i]);
  } else {
    auto members = unique_members(v, "a verdict");
    if (!members) return err(members.error());
    o = *members;
    auto s = text_field(*o, "state");
    if (!s) return err(s.error());
    state = *s;
  }
  auto positional = [&](std::size_t n) -> Result<void, Reason> {
    if (fields.size() != n) return err("invalid length " + std::to_string(fields.size() + 1) + " for " + state);
    return {};
  };
  auto two_texts = [&](const char* a, const char* b) -> Result<std::pair<std::string, std::string>, Reason> {
    if (o) {
      auto x = text_field(*o, a);
      if (!x) return err(x.error());
      auto y = text_field(*o, b);
      if (!y) return err(y.error());
      return std::pair{*x, *y};
    }
    if (auto p = positional(2); !p) return err(p.error());
    if (!fields[0]->is_string() || !fields[1]->is_string()) return err(Reason("a verdict field must be text"));
    return std::pair{fields[0]->as_string(), fields[1]->as_string()};
  };
  if (state == "trusted") {
    if (!o)
      if (auto p = positional(0); !p) return err(p.error());
    return HostKeyVerdict{HostKeyVerdict::Trusted{}};
  }
  if (state == "changed") {
    const Json* line = nullptr;
    if (o) line = member(*o, "line");
    else if (auto p = positional(1); !p) return err(p.error());
    else line = fields[0];
    auto n = u32_of(line, "line");
    if (!n) return err(n.error());
    return HostKeyVerdict{HostKeyVerdict::Changed{*n}};
  }
  if (state == "downgraded") {
    auto t = two_texts("known", "offered");
    if (!t) return err(t.error());
    return HostKeyVerdict{HostKeyVerdict::Downgraded{t->first, t->second}};
  }
  if (state == "unknown" || state == "noFile") {
    auto t = two_texts("fingerprint", "algorithm");
    if (!t) return err(t.error());
    if (state == "unknown") return HostKeyVerdict{HostKeyVerdict::Unknown{t->first, t->second}};
    return HostKeyVerdict{HostKeyVerdict::NoFile{t->first, t->second}};
  }
  return err("unknown variant `" + state + "`");
}

Result<AppError, Reason> read_variant(const std::string& kind, const Json* data) {
  if (kind == "Cancelled") {
    if (data && !data->is_null()) return err(Reason("Cancelled carries no data"));
    return AppError::cancelled();
  }
  if (!data) return err(Reason("missing field `data`"));
  auto members = unique_members(*data, "data");
  if (!members) return err(members.error());
  const JsonObject& o = **members;
  if (kind == "NoFile") {
    auto folder = flag_field(o, "folder");
    if (!folder) return err(folder.error());
    return AppError::no_file(*folder);
  }
  auto message = text_field(o, "message");
  if (!message) return err(message.error());
  if (kind == "Connection") {
    auto retriable = flag_field(o, "retriable");
    if (!retriable) return err(retriable.error());
    return AppError::connection(*message, *retriable);
  }
  if (kind == "Query") {
    auto sqlstate = optional_text(o, "sqlstate");
    if (!sqlstate) return err(sqlstate.error());
    auto position = u32_of(member(o, "position"), "position");
    if (!position) return err(position.error());
    return AppError{AppError::Query{*message, *sqlstate, *position}};
  }
  if (kind == "HostKey") {
    const Json* verdict = member(o, "verdict");
    if (!verdict) return err(Reason("missing field `verdict`"));
    auto v = read_verdict(*verdict);
    if (!v) return err(v.error());
    return AppError{AppError::HostKey{*message, *v}};
  }
  if (kind == "Tunnel") return AppError::tunnel(*message);
  if (kind == "PasswordNeeded") return AppError::password_needed(*message);
  if (kind == "Secrets") return AppError::secrets(*message);
  if (kind == "Refused") return AppError::refused(*message);
  if (kind == "Internal") return AppError::internal(*message);
  return err("unknown variant `" + kind + "`");
}

Result<std::vector<std::string>, Reason> text_list(const Json& v) {
  if (!v.is_array()) return err(Reason("\"open\" must be a list of texts"));
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) {
    if (!item.is_string()) return err(Reason("\"open\" must be a list of texts"));
    out.push_back(item.as_string());
  }
  return out;
}

Result<std::optional<std::string>, Reason> name_of(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return err(Reason("\"name\" must be text or null"));
  return std::optional<std::string>(v.as_string());
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return msg::kUnknownStatus;
  }
}

Result<AppError, std::string> read_app_error(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return err(doc.error().message);
  const Json& v = *doc;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 2) return err(Reason("an error as a list holds its kind and its data"));
    if (!a[0].is_string()) return err(Reason("the kind must be text"));
    return read_variant(a[0].as_string(), &a[1]);
  }
  auto members = unique_members(v, "an error");
  if (!members) return err(members.error());
  const Json* kind = member(**members, "kind");
  if (!kind) return err(Reason("missing field `kind`"));
  std::string name;
  if (kind->is_string()) {
    name = kind->as_string();
  } else if (kind->is_object() && kind->as_object().size() == 1 && kind->as_object()[0].second.is_null()) {
    name = kind->as_object()[0].first;
  } else {
    return err(Reason("the kind must be text"));
  }
  return read_variant(name, member(**members, "data"));
}

AppError read_refusal(long status, std::string_view body) {
  auto read = read_app_error(body);
  if (read) return std::move(*read);
  return AppError::connection(
      std::string(msg::kRefusedWith) + std::to_string(status) + " " + std::string(reason_phrase(status)), false);
}

asio::awaitable<Result<MachineReply, AppError>> send_to_machine(rt::Runtime& runtime, MachineRequest request) {
  // A new client for every request: nothing of one request's connection or
  // TLS session reaches the next, so each meets the pin afresh.
  auto client = build_pinned_client(request.fingerprint);
  if (!client) co_return err(client.error());
  auto job = [client = std::move(*client), request = std::move(request)]() -> Result<DialAnswer, AppError> {
    DialRequest dial;
    dial.method = request.method;
    dial.path = request.route;
    dial.bearer = request.token;
    dial.body = request.body;
    dial.max_body = request.max_body;
    dial.secret_answer = request.secret_answer;
    dial.answer_wait = request.answer_wait;
    dial.carry = request.carry;
    return client.send(request.at, dial);
  };
  auto sent = co_await rt::run_blocking(runtime, std::move(job));
  if (!sent) co_return err(AppError::internal(std::string(sent.error().text())));
  if (!*sent) co_return err(sent->error());
  DialAnswer& answer = **sent;
  if (answer.status < 200 || answer.status > 299) {
    // A refusal longer than a refusal can be is no refusal: the status speaks.
    // An answer to a question may be long; its refusal is bounded all the same.
    // A refusal holds no credential, whichever holder it came in.
    const std::string_view whole = answer.secret_body ? answer.secret_body->view() : std::string_view(answer.body);
    const bool too_long = answer.cut_short || whole.size() > kSmallReplyLimit;
    co_return err(read_refusal(answer.status, too_long ? std::string_view() : whole));
  }
  co_return MachineReply{answer.status, std::move(answer.body), answer.cut_short, std::move(answer.secret_body)};
}

std::string write_presence_list(const std::vector<Someone>& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& s : list) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":";
    if (s.name) write_json_string_verbatim(*s.name, out);
    else out += "null";
    out += ",\"open\":[";
    for (std::size_t i = 0; i < s.open.size(); ++i) {
      if (i) out.push_back(',');
      write_json_string_verbatim(s.open[i], out);
    }
    out += "]}";
  }
  out.push_back(']');
  return out;
}

Result<std::vector<Someone>, std::string> read_presence_list(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return err(doc.error().message);
  if (!doc->is_array()) return err(Reason("a presence list is a list"));
  std::vector<Someone> out;
  for (const auto& row : doc->as_array()) {
    Someone s;
    if (row.is_array()) {
      const auto& a = row.as_array();
      if (a.size() != 2) return err(Reason("a row as a list holds a name and what is open"));
      auto name = name_of(a[0]);
      if (!name) return err(name.error());
      auto open = text_list(a[1]);
      if (!open) return err(open.error());
      s.name = std::move(*name);
      s.open = std::move(*open);
    } else if (row.is_object()) {
      const JsonObject& o = row.as_object();
      const Json* name = nullptr;
      const Json* open = nullptr;
      for (const auto& [k, v] : o) {
        const Json** slot = k == "name" ? &name : k == "open" ? &open : nullptr;
        if (!slot) continue;
        if (*slot) return err("duplicate field `" + k + "`");
        *slot = &v;
      }
      if (!open) return err(Reason("missing field `open`"));
      if (name) {
        auto n = name_of(*name);
        if (!n) return err(n.error());
        s.name = std::move(*n);
      }
      auto list = text_list(*open);
      if (!list) return err(list.error());
      s.open = std::move(*list);
    } else {
      return err(Reason("a row is an object or a list"));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qv::serve
