// Messages as a window draws them: a run of BrokerMessages becomes a run of
// FeedMessages, one for one and in order. A framed body is decoded through
// the connection's schema cache; whatever cannot be decoded is still shown
// as its bytes, with the reason. Nothing fails, and nothing of a message is
// written anywhere but into the answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "qv/brokers/message.h"
#include "qv/brokers/schema_registry.h"
#include "qv/core/feed.h"

namespace qv::commands {

boost::asio::awaitable<std::vector<FeedMessage>> render_feed_messages(std::vector<brokers::BrokerMessage> messages,
                                                                      brokers::SchemaCache& cache);

}  // namespace qv::commands
