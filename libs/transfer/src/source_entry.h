// One entry of an imported connection list as its file states it: the
// common form both readers produce before the entries are sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::transfer {

struct SourceEntry {
  enum class Tunnel : std::uint8_t { None, Unresolved, Resolved };
  std::string name;
  std::string host;
  std::string database;
  std::string username;
  std::optional<std::string> driver;  // none: the entry could not be read
  std::optional<std::uint16_t> port;
  Tunnel tunnel = Tunnel::None;
  std::optional<TunnelConfig> jump;  // with Resolved
  // A field that looks like the port's, given where no port was read.
  std::optional<std::string> unread_port_field;
};

Result<std::vector<SourceEntry>, AppError> read_tableplus_entries(std::string_view list);
Result<std::vector<SourceEntry>, AppError> read_datagrip_entries(std::string_view list,
                                                                 std::optional<std::string_view> jump_hosts);

}  // namespace qv::transfer
