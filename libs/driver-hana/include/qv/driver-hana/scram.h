// The SCRAM-SHA-256 login of the wire format. The client proves it knows the
// password without sending it; the server's proof shows that it knows the
// same salted password, so a peer that merely accepts everything is caught.
//
//   salted  = HMAC(password, salt)
//   key     = SHA256(salted)
//   client  = HMAC(SHA256(key), salt | server challenge | client challenge) XOR key
//   server  = HMAC(HMAC(salted, salt), client challenge | salt | server challenge)
#pragma once

#include <string>
#include <string_view>

namespace qv::hana {

inline constexpr std::string_view kScramMethod = "SCRAMSHA256";
inline constexpr std::size_t kClientChallengeSize = 64;

std::string scram_client_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge);
std::string scram_server_proof(std::string_view password, std::string_view salt, std::string_view server_challenge,
                               std::string_view client_challenge);
// Equal in constant time.
bool same_proof(std::string_view a, std::string_view b);
std::string random_bytes(std::size_t n);

}  // namespace qv::hana
