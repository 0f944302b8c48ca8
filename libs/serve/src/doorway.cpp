#include "qv/serve/doorway.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace qv::serve {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex(const unsigned char* p, std::size_t n) {
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kHex[p[i] >> 4]);
    s.push_back(kHex[p[i] & 15]);
  }
  return s;
}

// The process's generator (OpenSSL's, seeded and reseeded from the system).
// A generator that cannot give bytes cannot pair anybody safely: that is a
// fault of the machine, reported at the task boundary.
void secure_bytes(unsigned char* p, std::size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) != 1) throw std::runtime_error("the random generator failed");
}

// The operating system's random source itself, for device ids.
void system_bytes(unsigned char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(p + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    got += static_cast<std::size_t>(r);
  }
}

std::uint32_t uniform_code_number() {
  // Rejection keeps every number of 0..999,999 equally likely.
  constexpr std::uint32_t kRange = 1'000'000;
  constexpr std::uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
  for (;;) {
    unsigned char b[4];
    secure_bytes(b, sizeof b);
    std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    if (v < kLimit) return v % kRange;
  }
}

DeviceId new_device_id() {
  unsigned char b[16];
  system_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string h = hex(b, sizeof b);
  return DeviceId{h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
                  h.substr(20)};
}

std::string new_token() {
  unsigned char b[32];
  secure_bytes(b, sizeof b);
  return hex(b, sizeof b);
}

}  // namespace

DoorwayRandom system_doorway_random() { return {uniform_code_number, new_device_id, new_token}; }

std::string code_text(std::uint32_t number) {
  std::string s = std::to_string(number % 1'000'000);
  return std::string(6 - s.size(), '0') + s;
}

TokenDigest token_digest(std::string_view token) {
  TokenDigest d{};
  unsigned int len = 0;
  EVP_Digest(token.data(), token.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

bool token_matches(const TokenDigest& digest, std::string_view token) {
  TokenDigest presented = token_digest(token);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) diff |= static_cast<unsigned char>(digest[i] ^ presented[i]);
  return diff == 0;
}

bool same_code(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Doorway::Doorway(DoorwayRandom random) : random_(std::move(random)) {}

void Doorway::offer_code(std::int64_t now) {
  offer_ = PairingOffer{code_text(random_.code_number()), now + kCodeLifetimeMs, kCodeAttempts};
  ended_.reset();
  wrong_codes_.clear();
  wrong_index_.clear();
}

void Doorway::end_offer(WhyOfferEnded why, std::int64_t at) {
  offer_.reset();
  ended_ = OfferEnded{why, at};
}

void Doorway::withdraw_code(std::int64_t now) {
  if (!offer_) return;
  // An offer that had run out unseen ended then, not now.
  if (now >= offer_->expires_at) end_offer(WhyOfferEnded::expired, offer_->expires_at);
  else end_offer(WhyOfferEnded::withdrawn, now);
}

std::optional<std::string> Doorway::current_code(std::int64_t now) const {
  if (offer_ && now < offer_->expires_at) return offer_->code;
  return std::nullopt;
}

std::optional<OfferEnded> Doorway::offer_ended(std::int64_t now) const {
  if (offer_) {
    if (now < offer_->expires_at) return std::nullopt;
    return OfferEnded{WhyOfferEnded::expired, offer_->expires_at};
  }
  return ended_;
}

RedeemOutcome Doorway::redeem_code(std::string_view code, std::string_view name, std::int64_t now,
                                   std::string_view from) {
  if (!offer_) return NothingOffered{};
  if (now >= offer_->expires_at) {
    end_offer(WhyOfferEnded::expired, offer_->expires_at);
    return CodeExpired{};
  }
  if (!same_code(code, offer_->code)) {
    auto [it, added] = wrong_index_.try_emplace(std::string(from), wrong_codes_.size());
    if (added) wrong_codes_.push_back(WrongCodes{std::string(from), 0});
    ++wrong_codes_[it->second].tries;
    if (--offer_->attempts_left == 0) end_offer(WhyOfferEnded::tries_spent, now);
    return WrongCode{};
  }
  end_offer(WhyOfferEnded::paired, now);
  Paired p{random_.device_id(), random_.token()};
  devices_[p.id] = DoorwayEntry{std::string(name), token_digest(p.token), now, std::nullopt, false};
  return p;
}

std::optional<Recognised> Doorway::recognise_token(std::string_view token, std::int64_t now) {
  for (auto& [id, e] : devices_) {
    if (token_matches(e.token_digest, token)) {
      e.last_seen = now;
      return Recognised{id, e.may_write};
    }
  }
  return std::nullopt;
}

bool Doorway::knows_token(std::string_view token) const { return device_of_token(token).has_value(); }

std::optional<DeviceId> Doorway::device_of_token(std::string_view token) const {
  auto standing = standing_of_token(token);
  if (!standing) return std::nullopt;
  return std::move(standing->id);
}

std::optional<Recognised> Doorway::standing_of_token(std::string_view token) const {
  // Every digest is compared, found or not, as recognise_token's callers
  // cannot tell from the time taken which device was asked for.
  const std::pair<const DeviceId, DoorwayEntry>* found = nullptr;
  for (const auto& row : devices_)
    if (token_matches(row.second.token_digest, token)) found = &row;
  if (!found) return std::nullopt;
  return Recognised{found->first, found->second.may_write};
}

void Doorway::forget(const DeviceId& id) { devices_.erase(id); }

bool Doorway::allow_writing(const DeviceId& id, bool allowed) {
  auto it = devices_.find(id);
  if (it == devices_.end()) return false;
  it->second.may_write = allowed;
  return true;
}

std::vector<PairedDevice> Doorway::list_paired_devices() const {
  std::vector<PairedDevice> rows;
  rows.reserve(devices_.size());
  for (const auto& [id, e] : devices_)
    rows.push_back(PairedDevice{id, e.name, e.paired_at, e.last_seen, {}, e.may_write});
  // The texts' order, as the window's list is defined; every time from 2001
  // on has 13 digits, so this is oldest pairing first.
  std::sort(rows.begin(), rows.end(), [](const PairedDevice& a, const PairedDevice& b) {
    std::string ta = millis_text(a.paired_at), tb = millis_text(b.paired_at);
    if (ta != tb) return ta < tb;
    return a.id < b.id;
  });
  return rows;
}

std::vector<DeviceId> Doorway::list_stale_devices(std::int64_t cutoff) const {
  std::vector<DeviceId> out;
  for (const auto& [id, e] : devices_) {
    std::int64_t last = e.last_seen.value_or(e.paired_at);
    if (last < cutoff) out.push_back(id);
  }
  return out;
}

}  // namespace qv::serve
