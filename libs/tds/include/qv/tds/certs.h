// Certificate files for TLS: PEM and DER files told apart by extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/core/result.h"
#include "qv/tds/error.h"

namespace qv::tds {

using Der = std::vector<std::uint8_t>;

// The CERTIFICATE sections of PEM text, in order; the failure text when a
// section is malformed.
Result<std::vector<Der>, std::string> read_pem_certificates(const std::uint8_t* p, std::size_t n);
Result<std::vector<Der>, TdsError> load_certificate_file(const std::string& path);
// The file's three-letter extension in lower case, or empty.
std::string file_extension(const std::string& path);
TdsError der_private_key_error(const std::string& path, const std::string& why);

}  // namespace qv::tds
