#include "feed_loops.h"

namespace qv::brokers::nats {

std::string payload_of(natsMsg* msg) {
  const int n = natsMsg_GetDataLength(msg);
  const char* data = natsMsg_GetData(msg);
  return n > 0 && data ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::pair<std::string, std::string>> feed_headers(natsMsg* msg) {
  std::vector<std::pair<std::string, std::string>> out;
  const char** keys = nullptr;
  int key_count = 0;
  if (natsMsgHeader_Keys(msg, &keys, &key_count) != NATS_OK || !keys) return out;
  for (int i = 0; i < key_count; ++i) {
    const char** values = nullptr;
    int value_count = 0;
    if (natsMsgHeader_Values(msg, keys[i], &values, &value_count) != NATS_OK || !values) continue;
    for (int j = 0; j < value_count; ++j) out.emplace_back(keys[i], values[j] ? values[j] : "");
    free(values);  // the array is ours, the strings the message's
  }
  free(keys);
  return out;
}

}  // namespace qv::brokers::nats
