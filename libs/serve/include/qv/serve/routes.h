// The sharing protocol's router and handlers, on plain request and response
// records: the listener parses HTTP and guards bodies, everything a route
// decides is here. Nothing is logged; only pairing sees the peer's address.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/json.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/clock.h"
#include "qv/serve/answer_budget.h"
#include "qv/serve/answering.h"
#include "qv/serve/doorway.h"

namespace qv::serve {

inline constexpr std::size_t kPairBodyLimit = 4'096;
inline constexpr std::size_t kAskBodyLimit = 262'144;
// Arrays and objects a question may nest, itself counted.
inline constexpr std::uint32_t kQuestionDepth = 127;
inline constexpr std::size_t kNameMost = 64;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string target;  // path and query as they arrived
  HeaderList headers;
  std::string body;  // whole, as the body guard read it
  // The address the connection came from, without its port. Only pairing
  // reads it: wrong codes are counted per address, so that one host's
  // guesses never spend another's tries.
  std::string peer;
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;  // the program's own; the server adds framing and Date
  std::string body;
  // A door file's bytes, shared by every answer that sends them; when set it
  // is the body. A stranger who asks for the largest file on many streams
  // at once holds no copy of it.
  std::shared_ptr<const std::string> shared_body;
  // The request carried a token a paired device holds, or paired a device:
  // its connection is a device's from then on. Not sent.
  bool proven = false;
  // Which device that was, when proven. Not sent.
  DeviceId device;
  // An answer to a question: kept with it until its last byte has gone (or
  // its stream or connection ended), counted against its device's budget
  // until then. Not sent.
  std::shared_ptr<AnswerBudget::Ticket> ticket;

  std::string_view payload() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

// The doorway behind its asynchronous lock, shared by the sharing commands,
// the handlers and the sweep.
struct GuardedDoorway {
  explicit GuardedDoorway(DoorwayRandom random = system_doorway_random()) : doorway(std::move(random)) {}
  rt::AsyncMutex lock;
  Doorway doorway;
  // How many times a device was forgotten, moved under `lock`. The listener
  // keeps a connection that a token opened apart (never crowded out, its
  // idle limit a device's) but cannot tell whose token it was: such a
  // connection keeps that standing only while no device has been forgotten
  // since, so a forgotten device's open connections become a stranger's at
  // once. Another device's regain it with their next request.
  std::atomic<std::uint64_t> forgotten{0};
  // The devices forgotten so far, moved under `lock` and read without it
  // (under `gone_m`): an address keeps the standing a device's token gave it
  // until that device, and not another, is forgotten.
  void mark_forgotten(const DeviceId& id) {
    std::lock_guard l(gone_m);
    gone.insert(id);
  }
  bool was_forgotten(const DeviceId& id) const {
    std::lock_guard l(gone_m);
    return gone.count(id) != 0;
  }

 private:
  mutable std::mutex gone_m;
  std::unordered_set<DeviceId> gone;
};

// The door's files as first read, kept whole: the embedded files never
// change while the program runs, and reading one means decompressing it.
class DoorCache {
 public:
  std::shared_ptr<const DoorFile> file(const DoorFiles& files, std::string_view path);

 private:
  std::mutex m_;
  std::map<std::string, std::shared_ptr<const DoorFile>, std::less<>> kept_;
};

// What every handler receives; made once per listener, only read.
struct RouteState {
  std::shared_ptr<GuardedDoorway> doorway;
  std::shared_ptr<Answerer> answerer;
  std::shared_ptr<const DoorFiles> door_files;
  rt::Clock* clock = nullptr;  // the wall clock of offers and presence
  std::shared_ptr<DoorCache> door_cache = std::make_shared<DoorCache>();
  // Shared by every listener the sharing object starts, so that the
  // connections of a listener being replaced count with the new one's.
  std::shared_ptr<AnswerBudget> answers = std::make_shared<AnswerBudget>();
};

// The body limit of the guarded row the path matches (every method), or none.
std::optional<std::size_t> body_limit_for(std::string_view target);

// What the head of a request settles before any of its body is read. A
// question is asked only by a paired device, so one whose head carries no
// token a device holds is refused there: its body is never read, and no
// stranger makes the server hold a quarter of a megabyte per stream.
struct HeadVerdict {
  std::optional<HttpResponse> refusal;  // answer this at once; the body is not read
  bool keep_body = true;                // false: the row does not take the method, so the body is counted, not kept
  bool proven = false;                  // the head carries a token a paired device holds
  DeviceId device;                      // which device holds it, when proven
  bool answers_offer = false;           // a pairing sent while a code is on offer and not yet run out
};
boost::asio::awaitable<HeadVerdict> judge_head(const RouteState& state, const HttpRequest& head);
// Answers one request whose body is already whole. HEAD is answered as GET;
// the listener drops the body.
boost::asio::awaitable<HttpResponse> answer_request(const RouteState& state, HttpRequest request);

// {"refused": code} with Content-Type application/json.
HttpResponse refuse_request(unsigned status, std::string_view code);

// The first value of a header, names compared without letter case.
const std::string* first_header(const HeaderList& headers, std::string_view name);
// The text after "Bearer " of the first Authorization header, or none.
std::optional<std::string> bearer_token(const HeaderList& headers);
boost::asio::awaitable<std::optional<Recognised>> authenticate_device(const RouteState& state,
                                                                      const HeaderList& headers);

// The strict body readers: the record, or the plain-text answer.
struct PairAsked {
  std::string code;
  std::string name;
};
struct Question {
  std::string cmd;
  Json args;
};
Result<PairAsked, HttpResponse> read_pair_asked(const HeaderList& headers, std::string_view body);
Result<Question, HttpResponse> read_question(const HeaderList& headers, std::string_view body);
// Whether the Content-Type is application/json or application/...+json.
bool is_json_media_type(const std::string* value);

// An AppError in its wire form, field by field.
std::string write_app_error(const AppError& error);

// The door page handler; with a cache, the answer shares the file's bytes.
HttpResponse serve_door_page(const DoorFiles& files, std::string_view target, DoorCache* cache = nullptr);

// Presence: the devices seen within the window, one left out if named.
boost::asio::awaitable<std::vector<Someone>> devices_present(GuardedDoorway& doorway, Answerer& answerer,
                                                             std::int64_t now, std::optional<DeviceId> leave_out);

}  // namespace qv::serve
