// The device side's HTTPS client to a paired machine: trust is the pinned
// fingerprint of the machine's certificate and nothing else (no authority,
// no name check; the handshake's signatures are still verified). It speaks
// https only, follows no redirect (a Location would carry the token
// elsewhere), bounds connecting and the handshake, and is never verbose.
// A client serves one request: no connection, TLS session or client
// survives to the next, so every request makes a new connection and a full
// handshake, and meets the pin check.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/runtime/clock.h"
#include "qv/secrets/secret_text.h"

namespace qv::serve {

inline constexpr std::chrono::seconds kDialBound{15};
// Once the request is out, how long a machine may take to begin its answer,
// and then how long its answer may make no way at all. A machine that
// accepts the connection and then says nothing would otherwise keep the
// dial, and the blocking thread it runs on, for ever; the window's beat
// dials again and again, and a machine that hangs them all would take every
// thread of the pool, and the program with them. The routes answered from
// memory begin within seconds; a question may first run a statement there.
inline constexpr std::chrono::seconds kAnswerWait{30};
inline constexpr std::chrono::seconds kAskAnswerWait{600};
inline constexpr std::chrono::seconds kAnswerStall{30};
// However steadily a machine makes way, the whole exchange, from the
// request's start to the answer's last byte, ends by the answer wait plus
// this: a machine that sends a byte, or a header line, just inside every
// stall would otherwise keep the dial, and its thread, for as long as it
// liked. An answer to a question may hold a page of rows, which a slow
// network carries in minutes; the other routes' answers are small.
inline constexpr std::chrono::seconds kAnswerCarry{60};
inline constexpr std::chrono::seconds kAskAnswerCarry{600};

// The certificate check of one pinned client.
struct PinnedTo {
  std::string expected;
};

// The certificate check of a look before pairing: accepts any certificate
// and records its fingerprint in the slot the caller also holds.
struct FingerprintSlot {
  std::mutex m;
  std::optional<std::string> fingerprint;
};
struct Capturing {
  std::shared_ptr<FingerprintSlot> seen;
};

struct DialRequest {
  std::string method = "GET";                 // GET or POST
  std::string path;                           // "/hello"
  std::optional<secrets::SecretText> bearer;  // the machine's token, in a zeroing holder
  std::optional<std::string> body;            // sent as application/json
  // The most reply body this request reads; a longer body ends the transfer
  // and is reported as DialAnswer::cut_short, so a machine cannot fill this
  // one's memory.
  std::size_t max_body = static_cast<std::size_t>(-1);
  // The reply carries a credential: its body goes into DialAnswer's zeroing
  // holder instead of its text.
  bool secret_answer = false;
  // Passing either bound fails the dial as no answer (see kAnswerWait).
  std::chrono::milliseconds answer_wait = kAnswerWait;
  std::chrono::milliseconds stall = kAnswerStall;
  std::chrono::milliseconds carry = kAnswerCarry;
  rt::Clock* clock = nullptr;  // the bounds' clock; the system's when none
};

struct DialAnswer {
  long status = 0;
  std::string content_type;
  std::string body;
  std::optional<secrets::SecretText> secret_body;  // when the request asked for it
  std::optional<std::string> location;             // a redirect is handed back, never followed
  bool cut_short = false;                          // the body passed the request's max_body
};

struct DialClient;

class PinnedClient {
 public:
  explicit PinnedClient(std::shared_ptr<DialClient> core) : core_(std::move(core)) {}
  // Blocking: run it on the blocking pool. No answer at all is the
  // did-not-answer error for `machine_address` as the caller holds it.
  Result<DialAnswer, AppError> send(std::string_view machine_address, const DialRequest& request) const;

 private:
  std::shared_ptr<DialClient> core_;
};

Result<PinnedClient, AppError> build_pinned_client(std::string_view fingerprint);

// Completes a TLS handshake through `capturing`, sends nothing. Blocking.
// The fingerprint lands in the slot even when the handshake fails later.
Result<void, AppError> look_at_certificate(std::string_view machine_address, const Capturing& capturing);

// Trims, drops one http:// or https:// (any letter case) and trailing "/".
std::string_view strip_machine_address(std::string_view address);
AppError machine_did_not_answer(std::string_view address, std::string_view cause);

}  // namespace qv::serve
