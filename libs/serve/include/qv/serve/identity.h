// This machine's own certificate for sharing: EC P-256, self-signed, its
// names localhost, 127.0.0.1, ::1 and the network address; made once and
// kept, so a device's pin stays good across stops, starts and moves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"

namespace qv::serve {

struct SharingIdentity {
  std::vector<unsigned char> certificate_der;
  std::vector<unsigned char> private_key_der;  // PKCS#8
  std::string fingerprint;
};

// The names of the certificate, in order, the address added unless it is
// one of the first three.
std::vector<std::string> certificate_names(std::string_view lan_address);
// Fails with the cause's words.
Result<SharingIdentity, std::string> make_identity(std::string_view lan_address);

// SHA-256 of the DER bytes as 32 lower-case hex pairs joined by ":".
std::string certificate_fingerprint(const unsigned char* der, std::size_t size);
inline std::string certificate_fingerprint(const std::vector<unsigned char>& der) {
  return certificate_fingerprint(der.data(), der.size());
}

// This machine's address on its network, as the route to a documentation
// address would leave from it; 127.0.0.1 when the system cannot tell.
std::string find_lan_address();
// "addr:port", an IPv6 address in brackets.
std::string address_with_port(std::string_view address, unsigned port);

}  // namespace qv::serve
