// The SCRAM logins of the wire format. The client proves it knows the
// password without sending it; the server's proof shows that it knows the
// same salted password, so a peer that merely accepts everything is caught.
// Two methods differ only in how the password is salted:
//
//   SCRAMSHA256        salted = HMAC(password, salt)
//   SCRAMPBKDF2SHA256  salted = PBKDF2-HMAC-SHA256(password, salt, rounds, 32)
//
//   key     = SHA256(salted)
//   client  = HMAC(SHA256(key), salt | server challenge | client challenge) XOR key
//   server  = HMAC(HMAC(salted, salt), client challenge | salt | server challenge)
//
// The client offers both, PBKDF2 first as the vendor's clients do, and the
// server picks the one the user's password is kept for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::hana {

inline constexpr std::string_view kScramMethod = "SCRAMSHA256";
inline constexpr std::string_view kScramPbkdf2Method = "SCRAMPBKDF2SHA256";
inline constexpr std::size_t kClientChallengeSize = 64;
// A server asking for more rounds than this is refused rather than let the
// login spin for minutes; servers keep to tens of thousands.
inline constexpr std::uint32_t kMaxPbkdf2Rounds = 10'000'000;

enum class ScramMethod { Sha256, Pbkdf2Sha256 };

std::string_view scram_method_name(ScramMethod m);
std::optional<ScramMethod> scram_method_named(std::string_view name);

// The salted password of a method; `rounds` is read by PBKDF2 only.
std::string scram_salted(ScramMethod m, std::string_view password, std::string_view salt, std::uint32_t rounds);
std::string scram_client_proof_of(std::string_view salted, std::string_view salt, std::string_view server_challenge,
                                  std::string_view client_challenge);
std::string scram_server_proof_of(std::string_view salted, std::string_view salt, std::string_view server_challenge,
                                  std::string_view client_challenge);

// SCRAMSHA256's proofs straight from the password.
std::string scram_client_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge);
std::string scram_server_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge);
// Equal in constant time.
bool same_proof(std::string_view a, std::string_view b);
std::string random_bytes(std::size_t n);
// Wipes a text that held a secret.
void wipe(std::string& s);

}  // namespace qv::hana
