// qv-call COMMAND 'JSON' [--window LABEL]
//
// Calls one command of the running program through its bridge, as the main
// window (or the window LABEL). Arguments named onChunk, onProgress or
// onMessage whose value is "channel" become channels: each message on them is
// printed as one compact JSON line, result chunks are acknowledged at once as
// a window does. The answer is printed last, as one compact JSON line:
// {"status":"ok","data":...}, {"status":"error","error":...}, or the bridge's
// refusal text. Exit status: 0 ok, 1 error or refusal, 2 usage, arguments
// that are not UTF-8 JSON, or no program, 3 standard output that could not
// take what was printed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "qv/core/json.h"
#include "qv/core/script_text.h"
#include "qv/shell/channel_line.h"
#include "qv/shell/paths.h"
#include "qv/shell/ws_client.h"

using namespace qv;
using namespace qv::shell;

namespace {

int usage() {
  std::fputs("usage: qv-call [--window LABEL] COMMAND ['JSON']\n", stderr);
  return 2;
}

// Lines go out through one large buffer, flushed whenever nothing more is
// waiting on the socket: a busy channel then costs a write for many lines,
// and a quiet one still shows each line the moment it came.
void print_text(std::string& s) {
  s.push_back('\n');
  std::fwrite(s.data(), 1, s.size(), stdout);
}

void print_line(const Json& j) {
  std::string s = write_json(j);
  print_text(s);
}

// Standard output that no longer takes what is printed (a full disk,
// /dev/full) ends the call with the system's reason, since an exit of 0
// would say the answer and every line before it were written. Called right
// after the write or flush that failed, while errno is still its own.
bool output_lost() { return std::ferror(stdout) != 0; }
int output_failure() {
  std::fprintf(stderr, "qv-call: the output could not be written: %s\n", std::strerror(errno));
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::string label = "main", command, json_text = "{}";
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--window") {
      if (++i >= argc) return usage();
      label = argv[i];
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (positional == 0) {
      command = a;
      ++positional;
    } else if (positional == 1) {
      json_text = a;
      ++positional;
    } else {
      return usage();
    }
  }
  if (command.empty()) return usage();
  // JSON is UTF-8 text, and the program reads a byte that is not as U+FFFD:
  // a file's raw bytes (a dump of binary columns) would arrive changed, and
  // what came before them would run. Nothing goes instead.
  if (auto line = line_not_utf8(json_text)) {
    std::fprintf(stderr, "qv-call: the argument text was not sent: %s\n", not_utf8_reason(*line).c_str());
    return 2;
  }
  auto parsed = parse_json(json_text);
  if (!parsed.ok() || !parsed->is_object()) {
    std::fprintf(stderr, "qv-call: the arguments must be one JSON object\n");
    return 2;
  }
  Json args = std::move(parsed).value();

  // Channel arguments.
  std::map<std::uint64_t, bool> open_channels;  // id -> ended
  std::uint64_t next_channel = 1;
  for (auto& [key, value] : args.as_object()) {
    if ((key == "onChunk" || key == "onProgress" || key == "onMessage") && value.is_string() &&
        value.as_string() == "channel") {
      Json ref = Json::object();
      ref.push("$channel", next_channel);
      value = std::move(ref);
      open_channels[next_channel++] = false;
    }
  }

  auto address = read_bridge_address(state_dir());
  if (!address.ok()) {
    std::fprintf(stderr, "qv-call: %s\n", address.error().c_str());
    return 2;
  }
  std::string origin = "http://127.0.0.1:" + std::to_string(address->port);
  auto ws = WsClient::connect(address->port, "/ipc?window=" + label,
                              {{"Origin", origin}, {"Authorization", "Bearer " + address->credential}});
  if (!ws.ok()) {
    std::fprintf(stderr, "qv-call: the program refused the connection (%s)\n", ws.error().c_str());
    return 2;
  }
  Json call = Json::object();
  call.push("id", 1);
  call.push("cmd", command);
  call.push("args", args);
  if (auto s = (*ws)->send_text(write_json(call)); !s.ok()) {
    std::fprintf(stderr, "qv-call: %s\n", s.error().c_str());
    return 2;
  }
  const Json* request_id = args.find("requestId");
  // Every acknowledgement is this text with the call's id and the seq put in.
  const std::string ack_middle =
      request_id ? R"(,"cmd":"ack_chunk","args":{"requestId":)" + write_json(*request_id) + R"(,"seq":)" : "";
  std::int64_t next_id = 2;
  std::string ack;
  std::optional<std::string> answer;
  int status = 0;
  auto all_ended = [&] {
    for (auto& [id, ended] : open_channels) {
      if (!ended) return false;
    }
    return true;
  };
  static char out_buffer[1 << 20];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  while (!answer || (status == 0 && !all_ended())) {
    if (!(*ws)->wait_readable(0) && std::fflush(stdout) != 0) return output_failure();
    auto text = (*ws)->receive();
    if (!text.ok()) {
      std::fprintf(stderr, "qv-call: the connection closed before the answer\n");
      return 2;
    }
    // A result chunk is acknowledged the moment it is in hand, so that the
    // program sends on while this one prints it. The bridge writes channel
    // messages in the writer's compact form, which is what printing the
    // parsed message gives, so a chunk, an end and any message that needs
    // no acknowledgement are printed as they came and never parsed: nothing
    // is acknowledged without a requestId, and a message with no "seq"
    // member anywhere (a feed's chunk: a string's own quotes are escaped,
    // so only a member can match) has nothing to acknowledge. Anything else
    // is read whole below, where any message's seq is acknowledged.
    if (auto line = read_channel_line(*text);
        line && (line->end || line->seq || !request_id || !::memmem(text->data(), text->size(), R"("seq":)", 6))) {
      if (line->seq && request_id) {
        ack = R"({"id":)" + std::to_string(next_id++) + ack_middle + std::to_string(*line->seq) + "}}";
        (void)(*ws)->send_text(ack);
      }
      if (line->end) open_channels[line->channel] = true;
      print_text(*text);
      if (output_lost()) return output_failure();
      continue;
    }
    // A plain answer in the bridge's own form is printed as it came: its
    // value is the writer's compact text, which is what parsing and writing
    // it again would give, and it may hold a whole page of rows.
    if (auto value = read_plain_answer(*text, 1)) {
      answer = R"({"status":"ok","data":)";
      answer->append(*value);
      answer->push_back('}');
      continue;
    }
    auto m = parse_json(*text);
    if (!m.ok() || !m->is_object()) continue;
    if (const Json* ch = m->find("channel")) {
      if (!ch->is_integer()) continue;
      print_line(*m);
      if (output_lost()) return output_failure();
      if (const Json* end = m->find("end"); end && end->is_bool() && end->as_bool()) {
        open_channels[ch->as_uint()] = true;
      } else if (const Json* msg = m->find("message"); msg && request_id) {
        // A result chunk ({"shape", "data": {"seq", ...}}) is acknowledged.
        const Json* data = msg->find("data");
        const Json* seq = data ? data->find("seq") : nullptr;
        if (seq && seq->is_integer()) {
          Json ack = Json::object();
          ack.push("id", next_id++);
          ack.push("cmd", "ack_chunk");
          Json a = Json::object();
          a.push("requestId", *request_id);
          a.push("seq", *seq);
          ack.push("args", std::move(a));
          (void)(*ws)->send_text(write_json(ack));
        }
      }
      continue;
    }
    const Json* id = m->find("id");
    if (!id || !id->is_integer() || id->as_int() != 1) continue;
    Json out = Json::object();
    if (const Json* ok = m->find("ok")) {
      out.push("status", "ok");
      out.push("data", *ok);
      answer = write_json(out);
    } else if (const Json* e = m->find("err")) {
      status = 1;
      if (e->is_string()) {
        answer = write_json(*e);
      } else {
        out.push("status", "error");
        out.push("error", *e);
        answer = write_json(out);
      }
    }
  }
  print_text(*answer);
  if (std::fflush(stdout) != 0 || output_lost()) return output_failure();
  return status;
}
