// The sharing server's service object: the doorway and the listener slot,
// each behind its own asynchronous lock, taken listener first. Every
// command that answers a SharingState holds the listener slot's lock until
// its answer is built; handlers and the sweep take only the doorway's.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/clock.h"
#include "qv/serve/answering.h"
#include "qv/serve/identity.h"
#include "qv/serve/listener.h"
#include "qv/serve/routes.h"

namespace qv::rt {
class Runtime;
}

namespace qv::serve {

inline constexpr std::chrono::seconds kSweepPeriod{60};

struct SharingOptions {
  rt::Clock* clock = nullptr;                // the system clock when null
  std::function<std::string()> lan_address;  // find_lan_address when empty
  DoorwayRandom random = system_doorway_random();
  ListenerLimits limits;
  std::string bind_address = "0.0.0.0";  // tests bind loopback alone
};

class Sharing {
 public:
  Sharing(rt::Runtime& runtime, std::shared_ptr<Answerer> answerer, std::shared_ptr<const DoorFiles> door_files,
          SharingOptions options = {});
  ~Sharing();

  boost::asio::awaitable<Result<SharingState, AppError>> start(std::uint16_t port);
  boost::asio::awaitable<SharingState> stop();
  boost::asio::awaitable<SharingState> state();
  boost::asio::awaitable<SharingState> offer();
  boost::asio::awaitable<SharingState> withdraw();
  boost::asio::awaitable<SharingState> forget(DeviceId device);
  boost::asio::awaitable<SharingState> allow(DeviceId device, bool allowed);
  boost::asio::awaitable<std::vector<Someone>> who_is_here();

  // What the handlers receive; the doorway is the one the commands change.
  const RouteState& routes() const { return routes_; }

 private:
  struct ListenerSlot {
    std::shared_ptr<RunningListener> running;
    std::string fingerprint;
    std::uint16_t port = 0;
    std::optional<SharingIdentity> identity;
    std::optional<rt::CancelSignal> sweep;
  };
  boost::asio::awaitable<SharingState> describe_sharing();
  boost::asio::awaitable<void> stop_running();
  rt::Clock& clock() const;

  rt::Runtime& runtime_;
  SharingOptions options_;
  RouteState routes_;
  rt::AsyncMutex slot_lock_;
  ListenerSlot slot_;
};

// The sweep: every period, the first at once, lets go of every device not
// seen within the presence window. Ends when `stop` fires.
boost::asio::awaitable<void> sweep_stale_devices(std::shared_ptr<GuardedDoorway> doorway,
                                                 std::shared_ptr<Answerer> answerer, rt::Clock& clock,
                                                 rt::CancelSignal stop);

}  // namespace qv::serve
