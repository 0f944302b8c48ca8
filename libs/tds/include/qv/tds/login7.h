// The LOGIN7 record and its encoding. The password and the federated token
// live in exact-size buffers that wipe themselves, and so does the encoded
// record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/secrets/secret_text.h"

namespace qv::tds {

using SecretBuffer = std::vector<std::uint8_t, qv::secrets::ZeroingAllocator<std::uint8_t>>;

// An exact-size copy of a secret; the old buffer is wiped, spare capacity
// included, before it is released.
SecretBuffer shrink_secret_bytes(SecretBuffer&& secret);
SecretBuffer secret_from(std::string_view text);

struct FedAuthExtension {
  SecretBuffer token;  // UTF-8
  std::optional<std::array<std::uint8_t, 32>> nonce;
  bool echo = false;
};

struct Login7Record {
  std::uint32_t tds_version = 0x74000004;
  std::uint32_t packet_size = 4096;
  std::uint32_t client_program_version = 0;
  std::uint32_t client_process_id = 0;
  std::uint32_t connection_id = 0;
  std::uint8_t option_flags_1 = 0x60;
  std::uint8_t option_flags_2 = 0x03;
  std::uint8_t type_flags = 0x00;
  std::uint8_t option_flags_3 = 0x08;
  std::int32_t client_time_zone = 0;
  std::uint32_t client_lcid = 0;
  std::string host_name;
  std::string user_name;
  SecretBuffer password;  // UTF-8
  std::string app_name = "wenloric";
  std::string server_name;
  std::string database;
  std::optional<FedAuthExtension> federated_authentication;
};

// The exact encoded length.
std::size_t encoded_len(const Login7Record& r);
// The whole record in the LOGIN7 layout, in a buffer whose capacity is its
// length; the record (with its secrets) is consumed and wiped.
SecretBuffer encode_login7(Login7Record&& r);

// The computer's name for HostName: the first label of the host name; empty
// (with an ERROR log line) when it does not fit 15 UTF-16 units.
std::string computer_name();

}  // namespace qv::tds
