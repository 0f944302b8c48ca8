#pragma once
// Random values from the system's cryptographic generator, for credentials,
// tokens and websocket masks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::shell {

// 64 random bits from the system's cryptographic generator.
std::uint64_t secure_random_u64();
// `bytes` random bytes as lower-case hex.
std::string secure_random_hex(std::size_t bytes);

}  // namespace qv::shell
