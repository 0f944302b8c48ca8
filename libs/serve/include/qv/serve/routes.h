// The sharing protocol's router and handlers, on plain request and response
// records: the listener parses HTTP and guards bodies, everything a route
// decides is here. Nothing is logged; no handler sees the peer's address.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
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
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;  // the program's own; the server adds framing and Date
  std::string body;
};

// The doorway behind its asynchronous lock, shared by the sharing commands,
// the handlers and the sweep.
struct GuardedDoorway {
  explicit GuardedDoorway(DoorwayRandom random = system_doorway_random()) : doorway(std::move(random)) {}
  rt::AsyncMutex lock;
  Doorway doorway;
};

// What every handler receives; made once per listener, only read.
struct RouteState {
  std::shared_ptr<GuardedDoorway> doorway;
  std::shared_ptr<Answerer> answerer;
  std::shared_ptr<const DoorFiles> door_files;
  rt::Clock* clock = nullptr;  // the wall clock of offers and presence
};

// The body limit of the guarded row the path matches (every method), or none.
std::optional<std::size_t> body_limit_for(std::string_view target);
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

// The eighteen operations a device may ask for, compared byte for byte.
std::unordered_set<std::string_view> build_device_command_set();
bool is_device_operation(std::string_view cmd);

// An AppError in its wire form, field by field.
std::string write_app_error(const AppError& error);

// The door page handler.
HttpResponse serve_door_page(const DoorFiles& files, std::string_view target);

// Presence: the devices seen within the window, one left out if named.
boost::asio::awaitable<std::vector<Someone>> devices_present(GuardedDoorway& doorway, Answerer& answerer,
                                                             std::int64_t now, std::optional<DeviceId> leave_out);

}  // namespace qv::serve
