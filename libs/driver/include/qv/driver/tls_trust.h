// The TLS trust a connection's saved TLS mode asks for, in the form the TLS
// layer builds a client configuration from. Header-only: every driver that
// speaks TLS already links the TLS layer, the driver library itself does not.
#pragma once

#include <variant>

#include "qv/core/connection.h"
#include "qv/tunnel/tls.h"

namespace qv::driver {

// Off stays off, encrypt encrypts without checking the certificate, and
// verify checks it against the mode's CA file (the machine's own trust store
// when it names none).
inline tls::TlsMode tls_trust_of(const TlsMode& mode) {
  if (std::holds_alternative<TlsMode::Encrypt>(mode.value)) return tls::TlsEncrypt{};
  if (const auto* v = std::get_if<TlsMode::Verify>(&mode.value)) return tls::TlsVerify{v->ca_file};
  return tls::TlsOff{};
}

}  // namespace qv::driver
