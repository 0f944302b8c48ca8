#include "qv/broker-rabbit/words.h"

#include <algorithm>
#include <limits>

#include "messages.h"

namespace qv::brokers::rabbit {

AppError describe_connect_error(std::string_view client_text) {
  const auto at = client_text.find(kInvalidPeerCertificate);
  if (at != std::string_view::npos)
    return AppError::connection(std::string(kCertificateRefusedPrefix) + std::string(client_text.substr(at)), false);
  return AppError::connection(std::string(client_text), true);
}

AppError describe_channel_error(std::optional<std::uint16_t> reply_code, std::string_view client_text) {
  if (reply_code == kAccessRefused) return AppError::internal(std::string(kAccessRefusedText));
  if (reply_code == kNotFound) return AppError::internal(std::string(kNoSuchQueueText));
  return AppError::internal(std::string(kRefusedPrefix) + std::string(client_text));
}

Result<std::string, AppError> queue_of(const ObjectPath& path) {
  if (path.value.size() != 1 || path.value.front().empty()) return err(AppError::internal(std::string(kQueuePathText)));
  // basic.get carries the name as a short string: its length is one octet.
  if (path.value.front().size() > 255) return err(AppError::internal(std::string(kQueueNameTooLongText)));
  return path.value.front();
}

std::optional<std::int64_t> timestamp_ms_of(std::uint64_t seconds) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (seconds > kMax / 1000) return std::nullopt;
  return static_cast<std::int64_t>(seconds * 1000);
}

void sort_headers(std::vector<std::pair<std::string, std::string>>& headers) {
  // std::string compares as unsigned bytes through char_traits<char>::compare.
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::string tls_server_name(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return std::string(host);
}

std::string virtual_host_of(std::string_view stored) { return stored.empty() ? std::string("/") : std::string(stored); }

}  // namespace qv::brokers::rabbit
