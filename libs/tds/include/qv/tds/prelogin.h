// The PRELOGIN record, its encoding and decoding, and the choice of the
// connection's encryption.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/result.h"
#include "qv/tds/error.h"

namespace qv::tds {

enum class EncryptionLevel : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3, Strict = 4 };
const char* encryption_level_name(EncryptionLevel e);

struct TraceId {
  std::array<std::uint8_t, 16> activity{};
  std::uint32_t sequence = 0;
};

struct PreloginRecord {
  std::uint32_t version = 0;
  std::uint16_t sub_build = 0;
  EncryptionLevel encryption = EncryptionLevel::NotSupported;
  std::optional<std::string> instance;
  std::uint32_t thread_id = 0;
  bool mars = false;
  std::optional<TraceId> trace_id;
  bool fed_auth_required = false;
  std::optional<std::array<std::uint8_t, 32>> nonce;
};

// The client's own version text; its parts give VERSION and SUBBUILD.
inline constexpr const char* kClientVersion = "0.13.0";
PreloginRecord new_prelogin_record();

void encode_prelogin(const PreloginRecord& r, std::vector<std::uint8_t>& out);
Result<PreloginRecord, TdsError> decode_prelogin(const std::uint8_t* p, std::size_t n);
// Refuses a server that answered an instance the client asked for.
Result<void, TdsError> check_instance(const std::optional<std::string>& asked, const PreloginRecord& answer);
// The level the connection uses, or the refusal.
Result<EncryptionLevel, TdsError> negotiate_encryption(EncryptionLevel asked, EncryptionLevel answered);

}  // namespace qv::tds
