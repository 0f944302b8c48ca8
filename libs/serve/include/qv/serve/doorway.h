// The doorway: the pairing code on offer and the paired devices, known by
// the SHA-256 digest of their tokens. It lives in memory only and waits on
// nothing; its owner holds it behind an asynchronous lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qv/serve/records.h"

namespace qv::serve {

inline constexpr std::int64_t kCodeLifetimeMs = 120'000;
inline constexpr std::int64_t kPresenceWindowMs = 300'000;
// Wrong codes one offer takes, from every address together; the last of
// them ends the offer. A guesser finds one code of a million with each
// wrong code it is allowed, and on a LAN it may speak from as many
// addresses as it likes, so only a bound on the offer itself bounds its
// chance: three wrong codes leave it three in a million. A stranger can end
// the owner's code this way; the host's window then says that wrong codes
// ended it and from where, and the owner shows a new one.
inline constexpr std::uint8_t kCodeAttempts = 3;

using TokenDigest = std::array<unsigned char, 32>;

struct PairingOffer {
  std::string code;             // six decimal digits
  std::int64_t expires_at = 0;  // Unix milliseconds
  std::uint8_t attempts_left = kCodeAttempts;
};

struct DoorwayEntry {
  std::string name;
  TokenDigest token_digest{};
  std::int64_t paired_at = 0;
  std::optional<std::int64_t> last_seen;
  bool may_write = false;
};

struct NothingOffered {};
struct CodeExpired {};
struct WrongCode {};
struct Paired {
  DeviceId id;
  std::string token;  // handed out this once
};
using RedeemOutcome = std::variant<NothingOffered, CodeExpired, WrongCode, Paired>;

struct Recognised {
  DeviceId id;
  bool may_write = false;
};

// Where the doorway's randomness comes from; tests script the code's number.
struct DoorwayRandom {
  std::function<std::uint32_t()> code_number;  // uniform in 0..999,999
  std::function<DeviceId()> device_id;
  std::function<std::string()> token;  // 64 lower-case hex characters
};
DoorwayRandom system_doorway_random();

class Doorway {
 public:
  explicit Doorway(DoorwayRandom random = system_doorway_random());

  void offer_code(std::int64_t now);
  void withdraw_code(std::int64_t now);
  std::optional<std::string> current_code(std::int64_t now) const;
  // `from` is the address the code came from, kept to tell the host's window
  // who sent wrong codes.
  RedeemOutcome redeem_code(std::string_view code, std::string_view name, std::int64_t now, std::string_view from = {});
  std::optional<Recognised> recognise_token(std::string_view token, std::int64_t now);
  // Whether a paired device holds the token; moves no last_seen.
  bool knows_token(std::string_view token) const;
  // The paired device that holds the token, if any; moves no last_seen.
  std::optional<DeviceId> device_of_token(std::string_view token) const;
  // The same with whether the device may write now; moves no last_seen.
  std::optional<Recognised> standing_of_token(std::string_view token) const;
  void forget(const DeviceId& id);
  bool allow_writing(const DeviceId& id, bool allowed);
  std::vector<PairedDevice> list_paired_devices() const;
  std::vector<DeviceId> list_stale_devices(std::int64_t cutoff) const;

  const std::optional<PairingOffer>& offer() const { return offer_; }
  // Why the latest offer ended, or none while it is open or none was made.
  std::optional<OfferEnded> offer_ended(std::int64_t now) const;
  // The addresses that sent the latest offer wrong codes, open or ended, in
  // the order of their first wrong code.
  const std::vector<WrongCodes>& wrong_codes() const { return wrong_codes_; }
  // Wrong codes the open offer may still take; 0 with no offer.
  std::uint8_t attempts_left() const { return offer_ ? offer_->attempts_left : 0; }

 private:
  void end_offer(WhyOfferEnded why, std::int64_t at);

  DoorwayRandom random_;
  std::optional<PairingOffer> offer_;
  std::optional<OfferEnded> ended_;
  std::vector<WrongCodes> wrong_codes_;
  std::unordered_map<std::string, std::size_t> wrong_index_;  // address -> row of wrong_codes_
  std::unordered_map<DeviceId, DoorwayEntry> devices_;
};

// Six digits, leading zeros kept.
std::string code_text(std::uint32_t number);
TokenDigest token_digest(std::string_view token);
// Compares the whole digest whatever the first difference.
bool token_matches(const TokenDigest& digest, std::string_view token);
// Equal lengths, then every byte, with no early exit.
bool same_code(std::string_view a, std::string_view b);

}  // namespace qv::serve
