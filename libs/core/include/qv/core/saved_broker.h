// The two passwords a broker form hands over beside its draft, for the
// secret store and nowhere else. The saved broker records themselves are in
// broker.h.
#pragma once

#include <optional>
#include <string>

#include "qv/core/broker.h"
#include "qv/core/describe.h"

namespace qv {

// `null` keeps what is stored; what erases a secret is the saved shape.
struct BrokerSecrets {
  std::optional<std::string> password;
  std::optional<std::string> registry_password;
  friend bool operator==(const BrokerSecrets&, const BrokerSecrets&) = default;
};

// What saving a broker does to one of its secret slots.
enum class SlotSettlement : std::uint8_t { Erase, Overwrite, Keep };

// The settlement of `slot` for a saved configuration and the secrets the
// form gave: a slot the configuration cannot use is erased whatever was
// given; a usable slot given a text is overwritten; a usable slot given null
// is kept. The jump-host slots have no field here and are only erased or kept.
SlotSettlement settle_broker_slot(const BrokerConfig& saved, const BrokerSecrets& given, SecretSlot slot);

// The text to write for a slot whose settlement is Overwrite.
const std::optional<std::string>& given_secret(const BrokerSecrets& given, SecretSlot slot);

}  // namespace qv

QV_RECORD(qv::BrokerSecrets, "quorvantel_core::broker",
          "The broker form's passwords, for the secret store alone. null keeps what is stored; a slot the "
          "saved shape cannot use is erased whatever is given.",
          QV_F(password, "The broker's own password, stored under \"conn:{uuid}\"; usable only while the "
                         "draft's `username` is non-empty."),
          QV_F(registry_password, "The schema registry's password, stored under \"conn:{uuid}:registry\"; usable "
                                  "only with a registry whose `username` is non-empty."));
