// How this machine answers the devices that read it: the eighteen device
// operations run through the same bodies as this machine's own windows,
// under the device rules (no production connection, read-only unless the
// person here lets the device write, only the device's own sessions and
// readings), and what each device holds, so that letting a device go closes
// what it opened.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "qv/commands/dispatcher.h"
#include "qv/serve/answering.h"
#include "qv/session/session.h"

namespace qv::store {
class Store;
}
namespace qv::secrets {
class SecretsHandle;
}
namespace qv::catalog {
class CatalogCache;
}
namespace qv::serve {
class Sharing;
}

namespace qv::commands {

// The name a device paired under, or none when no paired device has that id.
using DeviceNamer = std::function<boost::asio::awaitable<std::optional<std::string>>(serve::DeviceId)>;
// One warning line under a target; the statement and the error never go in it.
using Warner = std::function<void(std::string_view target, std::string_view message)>;

// Names devices by the sharing server's list of paired devices, read under
// the doorway's lock only (never the listener's, which a stop holds while
// requests in flight finish).
DeviceNamer name_from_doorway(std::weak_ptr<serve::Sharing> sharing);

struct AnsweringServices {
  rt::Runtime* runtime = nullptr;
  session::Registry sessions;
  std::shared_ptr<catalog::CatalogCache> catalog;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<const secrets::SecretsHandle> secrets;
  std::filesystem::path settings_folder;
  Warner warn;  // may be empty
};

// What one device holds on this machine.
struct DeviceHoldings {
  std::set<std::string> sessions;
  std::unordered_map<std::string, std::string> readings;  // session -> the reading last begun in it
};

class Answering final : public serve::Answerer {
 public:
  explicit Answering(AnsweringServices services);

  // Set once the sharing server exists (it is made after this object).
  void name_devices_by(DeviceNamer namer);

  bool may_ask(std::string_view cmd) const override;
  boost::asio::awaitable<Result<serve::Answered, AppError>> answer(serve::DeviceId device, bool may_write,
                                                                   std::string cmd, Json args) override;
  boost::asio::awaitable<void> let_go(serve::DeviceId device) override;
  boost::asio::awaitable<std::vector<std::string>> device_holdings(serve::DeviceId device) override;
  boost::asio::awaitable<std::vector<std::string>> host_holdings() override;

  // Refused unless the session is among the device's own.
  Result<void, AppError> check_session_owner(const serve::DeviceId& device, const std::string& session);

 private:
  boost::asio::awaitable<Result<Json, AppError>> answer_sessions(const serve::DeviceId& device, bool may_write,
                                                                 const std::string& cmd, const Json& args);
  boost::asio::awaitable<Result<serve::Answered, AppError>> answer_queries(const serve::DeviceId& device,
                                                                           const std::string& cmd, const Json& args);
  // A catalogue or text operation, through the commands this machine's windows use.
  boost::asio::awaitable<Result<Json, AppError>> answer_locally(const serve::DeviceId& device, bool catalogue,
                                                                const std::string& cmd, const Json& args);
  boost::asio::awaitable<Result<Json, AppError>> run_local(const std::string& cmd, Json args);
  boost::asio::awaitable<void> write_history(const serve::DeviceId& device, const std::string& session,
                                             const std::string& sql, const Result<Reading, AppError>& reading);
  std::uint64_t let_go_count(const serve::DeviceId& device);

  AnsweringServices sv_;
  // The catalogue and text commands, registered here exactly as for this
  // machine's windows, so a device gets what a window gets.
  std::unique_ptr<Dispatcher> local_;
  std::mutex namer_mutex_;
  DeviceNamer namer_;
  // Lock order: let-go counts, then holdings; neither is held across a wait.
  std::mutex let_go_mutex_;
  std::unordered_map<serve::DeviceId, std::uint64_t> let_go_counts_;
  std::mutex holdings_mutex_;
  std::unordered_map<serve::DeviceId, DeviceHoldings> holdings_;
};

}  // namespace qv::commands
