// The broker commands: open_broker, close_broker, broker_children,
// feed_lag, subscribe_feed, unsubscribe_feed, test_broker, save_broker,
// delete_broker and list_brokers. They reach the back ends only through the
// registry of open broker connections and its driver table.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "qv/brokers/registry.h"
#include "qv/secrets/secrets.h"
#include "qv/store/store.h"

namespace qv::rt {
class Runtime;
class Clock;
}  // namespace qv::rt

namespace qv::commands {

class Dispatcher;

struct BrokerServices {
  rt::Runtime* runtime = nullptr;
  store::StoreHandle store;
  // The settings document lives here (connectTimeoutSecs).
  std::filesystem::path settings_folder;
  secrets::SecretsHandle vault;
  std::shared_ptr<brokers::BrokerRegistry> registry;
  // Times the feeds' batches.
  rt::Clock* clock = nullptr;
};

// The bound on connecting a broker: 0 is taken as one second, anything above
// 300 as 300 seconds.
std::chrono::seconds broker_connect_bound(std::uint32_t connect_timeout_secs);

void register_brokers(Dispatcher& d, BrokerServices services);

}  // namespace qv::commands
