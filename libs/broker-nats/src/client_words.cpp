#include "qv/broker-nats/client_words.h"

#include <cctype>

namespace qv::brokers::nats {

std::string without_source_places(std::string_view text) {
  // The client writes "(conn.c:1287): " before its own messages, and a
  // message may carry an inner one's place again.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '(') {
      std::size_t close = text.find("): ", i);
      std::size_t colon = text.find(':', i);
      bool place = close != std::string_view::npos && colon < close && colon > i + 1;
      for (std::size_t k = colon + 1; place && k < close; ++k)
        place = std::isdigit(static_cast<unsigned char>(text[k])) != 0;
      if (place && close > colon + 1 &&
          text.substr(i + 1, colon - i - 1).find_first_of(" ()") == std::string_view::npos) {
        i = close + 3;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace qv::brokers::nats
