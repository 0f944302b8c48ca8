// The broker interface: one BrokerDriver per BrokerKind, which states what
// the kind can do and opens connections of that kind, and BrokerConnection,
// one open broker client, a table of nine operations in a fixed order that
// every kind fills. The broker commands never name a product: they go
// through these two interfaces and the driver table.
//
// Unlike a database connection, a broker connection multiplexes: it serves
// many feeds, lag polls and tree expansions at once and sits behind no
// per-connection lock, so every operation is safe to call concurrently.
//
// Asynchronous operations are coroutines on the runtime's io_context; they
// answer an AppError on failure and never throw. On a closed connection the
// operations that check answer AppError Internal kClosedText first; a
// back end's refusals are Internal with one sentence of its own; failures its
// client reports are Connection with the client's words, retriable.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/brokers/feed.h"
#include "qv/brokers/message.h"
#include "qv/core/broker.h"
#include "qv/core/error.h"
#include "qv/core/ids.h"
#include "qv/core/object_path.h"
#include "qv/core/result.h"
#include "qv/core/tree_rows.h"
#include "qv/driver/driver.h"
#include "qv/secrets/secret_text.h"

namespace qv::brokers {

template <class T>
using Answer = boost::asio::awaitable<qv::Result<T, AppError>>;

// How a client reaches its server: none is the direct form (the only one the
// broker commands build); otherwise a stream opened through a jump host.
using Transport = driver::Transport;

// One operation a broker connection answers. Values 3 and 4 are read: the
// broker commands check Lag before lag() and Topology before children().
enum class BrokerDuty : std::uint8_t {
  Replay,              // a feed can start before now (Kafka, JetStream)
  Read,                // messages can be read at all
  NonDestructiveRead,  // a read leaves the message where it was (not RabbitMQ)
  Lag,
  Topology,
};

struct BrokerCapabilities {
  std::vector<BrokerDuty> duties;
  // Whether a reader that is not fast enough loses messages: a fact about
  // the product that a panel shows before it opens.
  bool slow_consumer_drops = false;

  bool has(BrokerDuty d) const;
  friend bool operator==(const BrokerCapabilities&, const BrokerCapabilities&) = default;
};

// The kind-level answers, before any connection exists: Kafka all five, no
// drops; RabbitMQ Read alone, no drops; NATS all five, drops.
BrokerCapabilities kind_capabilities(BrokerKind kind);
// All five duties, in order.
std::vector<BrokerDuty> all_broker_duties();

// What a back end answers for a blocking job that gave no answer: Cancelled
// when the job was cancelled, else an internal error in the runtime's words.
AppError lost_blocking_job(const rt::TaskError& e);

// What connect_broker is given; borrowed for the call.
struct BrokerConnectParams {
  // The broker's own password; none when the stored broker names no user or
  // nothing is stored.
  std::optional<secrets::SecretText> password;
  std::string client_name = "quorvantel feed";
  std::shared_ptr<const BrokerConfig> config;
  // The bound on connecting; each back end applies it in its own way, and
  // nothing is left behind when it runs out (Connection, retriable).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
};

class BrokerConnection {
 public:
  virtual ~BrokerConnection() = default;

  // 1: synchronous, cannot fail; does not change while the connection is open.
  virtual BrokerCapabilities capabilities() const = 0;
  // 2: synchronous; true once close() has begun (or the client is gone).
  virtual bool is_closed() const = 0;
  // 3: marks the connection closed (first of all), ends every feed it holds
  // and lets the client go. Never fails.
  virtual boost::asio::awaitable<void> close() = 0;
  // 4: starts a tail on the source the path names, from `from`, and keeps
  // the feed in the connection's own table under `id` (minted by the
  // caller). The Feed ends when unsubscribe or close ends the feed.
  virtual Answer<Feed> subscribe(FeedStart from, SubscriptionId id, ObjectPath path) = 0;
  // 5: count 0 takes one message off the source; 1 to 100 looks at up to
  // that many (bodies within kFeedByteBudget) and puts them back.
  virtual Answer<std::vector<BrokerMessage>> get(ObjectPath path, std::uint32_t count) = 0;
  // 6: from a number the feed's own loop keeps, never a round trip. None: no
  // feed of that name, no distance to draw, or nothing known yet.
  virtual Answer<std::optional<std::uint64_t>> lag(SubscriptionId id) = 0;
  // 7: one level below the path (the empty path is the connection); every
  // call is a round trip, nothing is cached.
  virtual Answer<std::vector<TreeNode>> children(ObjectPath path) = 0;
  // 8: removes the feed from the table and ends it; an unknown name is no error.
  virtual boost::asio::awaitable<void> unsubscribe(SubscriptionId id) = 0;
  // 9: the names in the connection's own table of feeds.
  virtual boost::asio::awaitable<std::vector<SubscriptionId>> feeds() = 0;
};

class BrokerDriver {
 public:
  virtual ~BrokerDriver() = default;
  virtual BrokerKind kind() const = 0;
  // 1: what the kind can do before any connection exists.
  virtual BrokerCapabilities broker_capabilities() const = 0;
  // 2: opens a connection and asks for metadata, within the time allowed.
  // A transport other than the direct one (none) is refused with Tunnel.
  virtual Answer<std::unique_ptr<BrokerConnection>> connect_broker(const BrokerConnectParams& params,
                                                                   std::optional<Transport> transport) const = 0;
};

// The driver table: one row per BrokerKind, in the enumeration's order
// (Kafka, Rabbit, Nats). A kind whose back end this build lacks has a row
// that refuses with Internal kNoBackEndText.
class BrokerDriverTable {
 public:
  BrokerDriverTable();
  // Replaces the row of the driver's own kind.
  void install(std::shared_ptr<const BrokerDriver> driver);
  Result<std::shared_ptr<const BrokerDriver>, AppError> broker_driver_for(BrokerKind kind) const;
  // Whether a back end is installed for the kind.
  bool has_back_end(BrokerKind kind) const;

 private:
  std::vector<std::shared_ptr<const BrokerDriver>> rows_;
};

}  // namespace qv::brokers
