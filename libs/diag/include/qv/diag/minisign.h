// Minisign signatures, checked with libsodium: the public key and the
// signature each arrive as base64 of their whole minisign file. Both the
// prehashed form ("ED", BLAKE2b-512 of the message) and the legacy one ("Ed")
// are taken; the key ids must agree; and the global signature, over the
// signature and the trusted comment, must hold, or the trusted comment (and
// the version it names) could be swapped under a good signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::diag {

// The version the trusted comment names in a tab-separated field
// "version:X" (one leading "v" dropped), if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks `message` against the signature with the key. When the trusted
// comment names a version, it must equal `release_version`. The error is the
// updater's sentence.
Result<void, std::string> verify_minisign(std::string_view message, std::string_view signature_base64,
                                          std::string_view public_key_base64, std::string_view release_version);

// Whether the text is a public key verify_minisign can use.
bool usable_public_key(std::string_view public_key_base64);

}  // namespace qv::diag
