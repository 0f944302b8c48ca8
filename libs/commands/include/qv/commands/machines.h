// The paired-machine commands of this device: look_at_machine,
// pair_and_remember, list_machines, forget_machine, greet_machine,
// ask_paired_machine and who_is_reading. A window names a machine by its row
// id only; the address, the pin and the token are found here, afresh for
// every call, so a machine paired again is dialled with its new values.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "qv/commands/dispatcher.h"
#include "qv/core/machine.h"
#include "qv/secrets/secret_text.h"

namespace qv::store {
class Store;
}
namespace qv::secrets {
class SecretsHandle;
}

namespace qv::commands {

struct MachineServices {
  rt::Runtime* runtime = nullptr;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<const secrets::SecretsHandle> secrets;
};

struct FoundMachine {
  PairedMachine row;
  secrets::SecretText token;
};

// The row whose id is exactly `machine` and its token from the vault.
boost::asio::awaitable<Result<FoundMachine, AppError>> find_paired_machine(const MachineServices& services,
                                                                           std::string machine);

// The fingerprint of the certificate the machine at `at` presents; nothing
// but the TLS handshake is sent.
boost::asio::awaitable<Result<std::string, AppError>> glimpse_certificate(rt::Runtime& runtime, std::string at);

// Whether the typed address, once stripped, is an IP address and a port.
bool is_machine_address(std::string_view at);

// Reads the host's pairing reply: {"id","token"} in any order, or [id, token].
Result<std::pair<std::string, secrets::SecretText>, std::string> read_paired(secrets::SecretText body);

// How deep a question or an answer may nest its arrays and objects.
inline constexpr std::uint32_t kDocumentDepth = 127;

// One JSON document as the question and answer travel: at most 127 deep,
// members in byte order of their keys, a repeated key keeping its last value.
Result<Json, std::string> read_document(std::string_view text);
Json sorted_document(Json v);

void register_machines(Dispatcher& d, MachineServices services);

}  // namespace qv::commands
