#include "qv/commands/machines.h"

#include "qv/secrets/secret_json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "qv/commands/messages.h"
#include "qv/core/ids.h"
#include "qv/runtime/task.h"
#include "qv/secrets/app_error.h"
#include "qv/secrets/secrets.h"
#include "qv/serve/machine_dial.h"
#include "qv/serve/messages.h"
#include "qv/serve/pinned_client.h"
#include "qv/serve/routes.h"
#include "qv/store/machines.h"
#include "theme_support.h"

namespace qv::commands {

namespace asio = boost::asio;
namespace m = machines_msg;

namespace {

#define QV_ARG(var, T, key) \
  auto var = c.arg<T>(key); \
  if (!var) co_return Answer::refused(var.error())

std::string token_missing(const std::string& name) {
  return std::string(m::kTokenMissing1) + name + std::string(m::kTokenMissing2);
}

// The socket address of a stripped machine address, or none.
struct Socket {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

std::optional<std::uint16_t> read_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::optional<Socket> parse_socket_address(std::string_view s) {
  Socket out;
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return std::nullopt;
    std::string host(s.substr(1, close - 1));
    auto port = read_port(s.substr(close + 2));
    if (!port) return std::nullopt;
    std::uint32_t zone = 0;
    if (auto pct = host.find('%'); pct != std::string::npos) {
      std::string_view z = std::string_view(host).substr(pct + 1);
      if (z.empty() || z.size() > 9 || !std::all_of(z.begin(), z.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      zone = static_cast<std::uint32_t>(std::stoul(std::string(z)));
      host.resize(pct);
    }
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) return std::nullopt;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(*port);
    a6->sin6_scope_id = zone;
    out.len = sizeof(sockaddr_in6);
    return out;
  }
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(s.substr(0, colon));
  auto port = read_port(s.substr(colon + 1));
  if (!port) return std::nullopt;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&out.addr);
  if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return std::nullopt;
  a4->sin_family = AF_INET;
  a4->sin_port = htons(*port);
  out.len = sizeof(sockaddr_in);
  return out;
}

// Whether a TCP connection can be made, within the dial bound; the system's
// words when it cannot. Blocking.
std::optional<std::string> tcp_probe(const Socket& s) {
  int fd = ::socket(s.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  std::optional<std::string> failure;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&s.addr), s.len) != 0) {
    if (errno != EINPROGRESS) {
      failure = std::strerror(errno);
    } else {
      pollfd p{fd, POLLOUT, 0};
      const int bound = static_cast<int>(std::chrono::milliseconds(serve::kDialBound).count());
      int ready = ::poll(&p, 1, bound);
      if (ready == 0) {
        failure = "the connection was not made within " + std::to_string(serve::kDialBound.count()) + " seconds";
      } else {
        int code = 0;
        socklen_t len = sizeof code;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len);
        if (ready < 0) code = errno;
        if (code != 0) failure = std::strerror(code);
      }
    }
  }
  ::close(fd);
  return failure;
}

Json paired_machine_json(const PairedMachine& machine) { return to_json(machine); }

Json machines_json(const std::vector<PairedMachine>& rows) { return to_json(rows); }

std::uint64_t now_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool is_machine_address(std::string_view at) {
  return parse_socket_address(serve::strip_machine_address(at)).has_value();
}

namespace {

// At most how many values an answer not in the written form is read into a
// tree to be written again: a value of the tree takes about a hundred times
// the two bytes it may take in the text, so an answer of the bound's 256 MiB
// would otherwise take tens of gigabytes. A host of this program writes its
// answers in the written form, which goes to the window unread.
constexpr std::size_t kMostTreeValues = 1'000'000;

// Whether the text holds at most `most` values, counting the separators and
// openings outside strings; nothing is built.
bool values_within(std::string_view text, std::size_t most) {
  std::size_t values = 1;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == ',' || c == '[' || c == '{') {
      if (++values > most) return false;
    }
  }
  return true;
}

// What is wrong with the top of a reading answered whole, if anything: it is
// an object whose "chunks" is a list of objects and whose "outcome" is an
// object. A window takes the chunks and the outcome from it, and without
// them would show a reading that ended well with nothing in it. The text is
// one JSON document; only its top and the first character of each chunk are
// looked at, in one pass, so a page of rows is not read into a tree.
std::optional<std::string> reading_fault(std::string_view text) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  // Past one string, from its opening quote; its text as written.
  auto string_at = [&]() -> std::string_view {
    const std::size_t from = ++i;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return text.substr(from, std::min(i++, text.size()) - from);
  };
  // Past one value, the list of chunks looked into on the way.
  auto skip_value = [&](bool chunks) -> bool {
    std::size_t depth = 0;
    bool items_are_objects = true;
    do {
      blanks();
      if (i >= text.size()) break;
      const char c = text[i];
      if (chunks && depth == 1 && (text[i - 1] == '[' || text[i - 1] == ',') && c != '{' && c != ']')
        items_are_objects = false;
      if (c == '"') {
        string_at();
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      else if (c == ']' || c == '}') --depth;
      else if (depth == 0) {
        while (i < text.size() && text[i] != ',' && text[i] != '}') ++i;
        break;
      }
      ++i;
    } while (depth > 0);
    return items_are_objects;
  };
  blanks();
  if (i >= text.size() || text[i] != '{') return std::string("expected a reading as an object");
  ++i;
  std::optional<char> chunks, outcome;
  bool chunk_items = true;
  for (;;) {
    blanks();
    if (i >= text.size() || text[i] != '"') break;
    const std::string_view key = string_at();
    blanks();
    ++i;  // the colon
    blanks();
    if (i >= text.size()) break;
    if (key == "chunks") chunks = text[i];
    if (key == "outcome") outcome = text[i];
    const bool items = skip_value(key == "chunks" && text[i] == '[');
    if (key == "chunks") chunk_items = items;
    blanks();
    if (i >= text.size() || text[i] != ',') break;
    ++i;
  }
  if (!chunks) return msg::missing_field("chunks");
  if (*chunks != '[' || !chunk_items) return std::string("invalid type for `chunks`, expected a list of objects");
  if (!outcome) return msg::missing_field("outcome");
  if (*outcome != '{') return std::string("invalid type for `outcome`, expected an object");
  return std::nullopt;
}

// What is wrong with the rows of a reading's chunks, if anything: a page
// draws each chunk's "columns" as a list (or none) and each of its "rows" as
// a list of texts or nulls, and a value of another type there stops the
// page's drawing with words of its own. The text is one JSON document whose
// top reading_fault has passed; other members are passed over.
std::optional<std::string> rows_fault(std::string_view text) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  auto at = [&](char c) { return blanks(), i < text.size() && text[i] == c; };
  // Past one string, from its opening quote; its text as written.
  auto string_at = [&]() -> std::string_view {
    const std::size_t from = ++i;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return text.substr(from, std::min(i++, text.size()) - from);
  };
  // Past one value of any kind.
  auto skip_value = [&] {
    std::size_t depth = 0;
    do {
      blanks();
      if (i >= text.size()) return;
      const char c = text[i];
      if (c == '"') {
        string_at();
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      else if (c == ']' || c == '}') --depth;
      else if (c != ',' && c != ':') {
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
        if (depth == 0) return;
        continue;
      }
      ++i;
    } while (depth > 0);
  };
  // Calls `each` with every member's name, at its value; `each` passes the value.
  auto members = [&](auto&& each) -> bool {
    if (!at('{')) return false;
    ++i;
    while (at('"')) {
      const std::string_view key = string_at();
      if (!at(':')) return false;
      ++i;
      blanks();
      if (!each(key)) return false;
      if (!at(',')) break;
      ++i;
    }
    return at('}') && (++i, true);
  };
  // Calls `each` at every item of a list; `each` passes the item.
  auto items = [&](auto&& each) -> bool {
    if (!at('[')) return false;
    ++i;
    if (at(']')) return ++i, true;
    do {
      if (at(',')) ++i;
      blanks();
      if (!each()) return false;
    } while (at(','));
    return at(']') && (++i, true);
  };
  const std::string rows_wrong = "invalid type for `rows`, expected a list of lists of texts or nulls";
  const std::string columns_wrong = "invalid type for `columns`, expected a list or null";
  std::optional<std::string> fault;
  auto cell = [&] {
    if (at('"')) return string_at(), true;
    if (text.substr(i, 4) == "null") return i += 4, true;
    return false;
  };
  auto data = [&] {
    return members([&](std::string_view key) {
      if (key == "rows") {
        if (!items([&] { return items(cell); })) return fault = rows_wrong, false;
      } else if (key == "columns") {
        if (!at('[') && text.substr(i, 4) != "null") return fault = columns_wrong, false;
        skip_value();
      } else {
        skip_value();
      }
      return true;
    });
  };
  auto chunk = [&] {
    return members([&](std::string_view key) {
      if (key == "data" && at('{')) return data();
      skip_value();
      return true;
    });
  };
  members([&](std::string_view key) {
    if (key == "chunks") return items(chunk);
    skip_value();
    return true;
  });
  return fault;
}

}  // namespace

Result<Json, std::string> read_document(std::string_view text) {
  JsonParseOptions opts;
  opts.max_depth = kDocumentDepth;
  auto doc = parse_json(text, opts);
  if (!doc) return err(doc.error().message);
  return sorted_document(std::move(*doc));
}

namespace {

// In place: an answer holds a whole page of rows, and a host's answer comes
// already in order, so an object is only re-ordered when it is not.
void sort_document(Json& v) {
  if (v.is_array()) {
    for (auto& item : v.as_array()) sort_document(item);
    return;
  }
  if (!v.is_object()) return;
  JsonObject& members = v.as_object();
  const bool ordered = std::adjacent_find(members.begin(), members.end(), [](const auto& a, const auto& b) {
                         return !(a.first < b.first);
                       }) == members.end();
  if (!ordered) {
    // The last of a repeated key wins: keep the latest position of each key.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    JsonObject out;
    out.reserve(members.size());
    for (auto& [k, value] : members) {
      if (!out.empty() && out.back().first == k) out.back().second = std::move(value);
      else out.emplace_back(std::move(k), std::move(value));
    }
    members = std::move(out);
  }
  for (auto& [k, value] : members) sort_document(value);
}

}  // namespace

Json sorted_document(Json v) {
  sort_document(v);
  return v;
}

namespace {

// How many texts under a key "token" stand before the reply's own token, in
// the order of the reply's text: the taking takes every such text, at any
// depth, so the reply's own is known only by its place among them. Members
// are kept in the order they were written, so the tree's order is the
// text's.
std::size_t tokens_before(const Json& v, const Json* own, bool& found) {
  std::size_t n = 0;
  if (v.is_array()) {
    for (const auto& item : v.as_array()) {
      n += tokens_before(item, own, found);
      if (found) return n;
    }
  } else if (v.is_object()) {
    for (const auto& [k, value] : v.as_object()) {
      if (&value == own) {
        found = true;
        return n;
      }
      if (k == "token" && value.is_string()) ++n;
      n += tokens_before(value, own, found);
      if (found) return n;
    }
  }
  return n;
}

}  // namespace

// The device's id and its token from a pairing's reply. The token is taken
// out of the text before it is parsed, so that it never stands in a parsed
// copy: it lives in zeroing holders only.
Result<std::pair<std::string, secrets::SecretText>, std::string> read_paired(secrets::SecretText body) {
  const std::string_view shown = body.view();
  const std::size_t first = shown.find_first_not_of(" \t\r\n");
  // The list form has no keys: its second text is the token.
  const bool listed = first != std::string_view::npos && shown[first] == '[';
  std::optional<secrets::SecretText> listed_token;
  std::vector<std::pair<std::string, secrets::SecretText>> tokens;
  if (listed) listed_token = secrets::take_nth_string(body, 1);
  else tokens = secrets::take_secret_strings(body, [](std::string_view key) { return key == "token"; });
  auto doc = parse_json(body.view());
  if (!doc) return err(doc.error().message);
  if (doc->is_array()) {
    const auto& a = doc->as_array();
    if (a.size() != 2 || !a[0].is_string() || !a[1].is_string() || !listed_token)
      return err(std::string("a pairing as a list holds two texts"));
    return std::pair{a[0].as_string(), std::move(*listed_token)};
  }
  if (!doc->is_object()) return err(std::string("a pairing is an object"));
  const std::string* id = nullptr;
  const Json* token = nullptr;
  for (const auto& [k, v] : doc->as_object()) {
    const bool is_id = k == "id";
    if (!is_id && k != "token") continue;
    if (is_id ? id != nullptr : token != nullptr) return err("duplicate field `" + k + "`");
    if (!v.is_string()) return err(msg::invalid_type_for(k));
    if (is_id) id = &v.as_string();
    else token = &v;
  }
  if (!id) return err(msg::missing_field("id"));
  if (!token) return err(msg::missing_field("token"));
  // A "token" inside another member is no part of the pairing: the one kept
  // is the reply's own.
  bool found = false;
  const std::size_t place = tokens_before(*doc, token, found);
  if (!found || place >= tokens.size()) return err(msg::missing_field("token"));
  return std::pair{*id, std::move(tokens[place].second)};
}

asio::awaitable<Result<FoundMachine, AppError>> find_paired_machine(const MachineServices& sv, std::string machine) {
  auto job = [store = sv.store, secrets = sv.secrets,
              machine = std::move(machine)]() -> Result<FoundMachine, AppError> {
    auto rows = store::load_machines(*store);
    if (!rows) return err(rows.error());
    auto row = std::find_if(rows->begin(), rows->end(), [&](const PairedMachine& p) { return p.id.value == machine; });
    if (row == rows->end()) return err(AppError::internal(std::string(m::kNotPaired)));
    auto token = secrets::read_secret(*secrets, secrets::machine_key(machine));
    if (!token) return err(secrets::to_app_error(token.error()));
    if (!*token) return err(AppError::secrets(token_missing(row->name)));
    return FoundMachine{std::move(*row), std::move(**token)};
  };
  co_return co_await detail::blocking(*sv.runtime, std::move(job));
}

asio::awaitable<Result<std::string, AppError>> glimpse_certificate(rt::Runtime& runtime, std::string at) {
  auto socket = parse_socket_address(serve::strip_machine_address(at));
  if (!socket) co_return err(AppError::connection(at + std::string(m::kNotAnAddress), false));
  auto job = [at, s = *socket]() -> Result<std::string, AppError> {
    if (auto failure = tcp_probe(s))
      return err(AppError::connection(at + std::string(m::kGlimpseNoAnswer) + *failure, true));
    serve::Capturing capturing{std::make_shared<serve::FingerprintSlot>()};
    auto looked = serve::look_at_certificate(at, capturing);
    if (!looked) {
      // The pinned client words every failure as did-not-answer; the TCP
      // connection was made just now, so what failed was the handshake.
      std::string cause;
      if (const auto* c = std::get_if<AppError::Connection>(&looked.error().value)) cause = c->message;
      else return err(looked.error());
      const std::string prefix = at + std::string(serve::msg::kDidNotAnswer);
      if (cause.rfind(prefix, 0) == 0) cause = cause.substr(prefix.size());
      // A machine that took the connection and then stayed silent past the
      // bound did not answer; any other failure of the handshake is an answer
      // that is not this application's.
      if (cause.find("timed out") != std::string::npos)
        return err(AppError::connection(at + std::string(m::kGlimpseNoAnswer) + cause, true));
      return err(AppError::connection(at + std::string(m::kNotReadable) + cause, false));
    }
    std::lock_guard lock(capturing.seen->m);
    if (!capturing.seen->fingerprint) return err(AppError::connection(at + std::string(m::kNoCertificate), false));
    return *capturing.seen->fingerprint;
  };
  co_return co_await detail::blocking(runtime, std::move(job));
}

void register_machines(Dispatcher& d, MachineServices s) {
  auto sv = std::make_shared<MachineServices>(std::move(s));

  d.on_async("look_at_machine", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(at, std::string, "at");
    auto seen = co_await glimpse_certificate(*sv->runtime, std::move(*at));
    if (!seen) co_return answer_error(seen.error());
    co_return Answer::ok(Json(std::move(*seen)));
  });

  d.on_async("list_machines", [sv](Call&) -> asio::awaitable<Answer> {
    auto job = [store = sv->store] { return store::load_machines(*store); };
    auto rows = co_await detail::blocking(*sv->runtime, std::move(job));
    if (!rows) co_return answer_error(rows.error());
    co_return Answer::ok(machines_json(*rows));
  });

  d.on_async("forget_machine", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(machine, MachineId, "machine");
    auto job = [store = sv->store, secrets = sv->secrets,
                id = *machine]() -> Result<std::vector<PairedMachine>, AppError> {
      // The token first: a row left without its token cannot be dialled,
      // while a token left without its row could never be removed. Where no
      // secret store exists at all nothing can be held, and the row goes.
      if (auto gone = secrets::forget_unused_secret(*secrets, secrets::machine_key(id.value)); !gone)
        return err(secrets::to_app_error(gone.error()));
      if (auto del = store::delete_machine(*store, id); !del) return err(del.error());
      return store::load_machines(*store);
    };
    auto rows = co_await detail::blocking(*sv->runtime, std::move(job));
    if (!rows) co_return answer_error(rows.error());
    co_return Answer::ok(machines_json(*rows));
  });

  d.on_async("pair_and_remember", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(at, std::string, "at");
    QV_ARG(fingerprint, std::string, "fingerprint");
    QV_ARG(code, std::string, "code");
    QV_ARG(name, std::string, "name");
    QV_ARG(called, std::string, "called");
    // The host spends its code and lists this device the moment it answers,
    // and the token it mints has nowhere to go but the vault: a vault that
    // cannot take it is found out before anything is sent.
    auto vault_open = co_await detail::blocking(*sv->runtime, [secrets = sv->secrets]() -> Result<void, AppError> {
      if (auto open = secrets->unlocked_vault(); !open) return err(secrets::to_app_error(open.error()));
      return {};
    });
    if (!vault_open) co_return answer_error(vault_open.error());
    JsonObject body;
    body.emplace_back("code", Json(std::move(*code)));
    body.emplace_back("name", Json(std::move(*called)));
    serve::MachineRequest request;
    request.at = *at;
    request.fingerprint = *fingerprint;
    request.route = "/pair";
    request.method = "POST";
    request.body = write_json(Json(std::move(body)));
    request.secret_answer = true;
    auto reply = co_await serve::send_to_machine(*sv->runtime, std::move(request));
    if (!reply) co_return answer_error(reply.error());
    auto paired = reply->cut_short || !reply->secret_body
                      ? Result<std::pair<std::string, secrets::SecretText>, std::string>(err(std::string(m::kTooLong)))
                      : read_paired(std::move(*reply->secret_body));
    if (!paired)
      co_return answer_error(AppError::connection(*at + std::string(m::kPairingUnreadable) + paired.error(), false));
    PairedMachine row;
    row.id = MachineId{new_uuid_string()};
    row.name = std::move(*name);
    row.at = std::move(*at);
    row.fingerprint = std::move(*fingerprint);
    row.device_id = std::move(paired->first);
    row.paired_at = now_unix_ms();
    auto job = [store = sv->store, secrets = sv->secrets, row,
                token = std::move(paired->second)]() mutable -> Result<void, AppError> {
      // The token before the row: a row is never written without its token.
      if (auto kept = secrets::store_secret(*secrets, secrets::machine_key(row.id.value), std::move(token)); !kept)
        return err(secrets::to_app_error(kept.error()));
      return store::upsert_machine(*store, row);
    };
    auto stored = co_await detail::blocking(*sv->runtime, std::move(job));
    if (!stored) co_return answer_error(stored.error());
    co_return Answer::ok(paired_machine_json(row));
  });

  d.on_async("greet_machine", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(machine, MachineId, "machine");
    auto found = co_await find_paired_machine(*sv, machine->value);
    if (!found) co_return answer_error(found.error());
    serve::MachineRequest request;
    request.at = found->row.at;
    request.fingerprint = found->row.fingerprint;
    request.token = found->token;
    request.route = "/hello";
    auto reply = co_await serve::send_to_machine(*sv->runtime, std::move(request));
    if (!reply) co_return answer_error(reply.error());
    co_return Answer::ok(Json());
  });

  d.on_async("ask_paired_machine", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(machine, MachineId, "machine");
    QV_ARG(cmd, std::string, "cmd");
    QV_ARG(args, std::string, "args");
    auto found = co_await find_paired_machine(*sv, machine->value);
    if (!found) co_return answer_error(found.error());
    auto document = read_document(*args);
    if (!document)
      co_return answer_error(AppError::internal(std::string(m::kArgsNotDocument1) + *cmd +
                                                std::string(m::kArgsNotDocument2) + document.error()));
    JsonObject question;
    question.emplace_back("args", std::move(*document));
    question.emplace_back("cmd", Json(*cmd));
    serve::MachineRequest request;
    request.at = found->row.at;
    request.fingerprint = found->row.fingerprint;
    request.token = found->token;
    request.route = "/ask";
    request.method = "POST";
    request.body = write_json(Json(std::move(question)));
    // The machine reads no larger question: it would answer a bare 413 and
    // end the connection, with no word of the size or its limit.
    if (request.body->size() > serve::kAskBodyLimit)
      co_return answer_error(
          AppError::refused(m::request_too_large_for_machine(request.body->size(), serve::kAskBodyLimit)));
    request.max_body = serve::kAskReplyLimit;
    request.answer_wait = serve::kAskAnswerWait;
    request.carry = serve::kAskAnswerCarry;
    auto reply = co_await serve::send_to_machine(*sv->runtime, std::move(request));
    if (!reply) co_return answer_error(reply.error());
    auto unreadable = [&](const std::string& why) {
      return answer_error(AppError::connection(
          found->row.at + std::string(m::kAnswered) + *cmd + std::string(m::kAnswerUnreadable) + why, false));
    };
    if (reply->cut_short) co_return unreadable(std::string(m::kTooLong));
    // A host writes its answers in the very form handed on (a page of rows
    // among them): such a text goes to the window as it came, unread.
    const bool reading = *cmd == "read_rows";
    if (is_written_form(reply->body, kDocumentDepth)) {
      if (reading)
        if (auto fault = reading_fault(reply->body)) co_return unreadable(*fault);
      if (reading)
        if (auto fault = rows_fault(reply->body)) co_return unreadable(*fault);
      co_return Answer::ok(Json(std::move(reply->body)));
    }
    if (!values_within(reply->body, kMostTreeValues)) co_return unreadable(std::string(m::kTooManyValues));
    auto answer_doc = read_document(reply->body);
    if (!answer_doc) co_return unreadable(answer_doc.error());
    std::string written = write_json(*answer_doc);
    if (reading)
      if (auto fault = reading_fault(written)) co_return unreadable(*fault);
    if (reading)
      if (auto fault = rows_fault(written)) co_return unreadable(*fault);
    co_return Answer::ok(Json(std::move(written)));
  });

  d.on_async("who_is_reading", [sv](Call& c) -> asio::awaitable<Answer> {
    QV_ARG(machine, MachineId, "machine");
    auto found = co_await find_paired_machine(*sv, machine->value);
    if (!found) co_return answer_error(found.error());
    serve::MachineRequest request;
    request.at = found->row.at;
    request.fingerprint = found->row.fingerprint;
    request.token = found->token;
    request.route = "/who";
    auto reply = co_await serve::send_to_machine(*sv->runtime, std::move(request));
    if (!reply) co_return answer_error(reply.error());
    auto unreadable = [&](std::string_view why) {
      return answer_error(AppError::connection(found->row.at + std::string(m::kWhoUnreadable) + std::string(why) +
                                                   " (https://" +
                                                   std::string(serve::strip_machine_address(found->row.at)) + "/who)",
                                               false));
    };
    if (reply->cut_short) co_return unreadable(m::kTooLong);
    auto list = serve::read_presence_list(reply->body);
    if (!list) co_return unreadable(m::kDidNotDecode);
    // The list as the host ordered it, in the one written form.
    auto again = parse_json(serve::write_presence_list(*list));
    co_return Answer::ok(std::move(*again));
  });
}

}  // namespace qv::commands
