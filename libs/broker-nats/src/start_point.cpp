#include "qv/broker-nats/start_point.h"

#include <algorithm>
#include <limits>

#include "messages.h"

namespace qv::brokers::nats {

Result<StartPoint, AppError> resolve_start(const FeedStart& from, std::uint64_t first, std::uint64_t last) {
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t next = last == top ? top : last + 1;
  const std::uint64_t low = std::max<std::uint64_t>(first, 1);
  if (std::holds_alternative<FeedStart::Live>(from.value)) return StartPoint{StartPoint::Policy::New, 0};
  if (std::holds_alternative<FeedStart::Earliest>(from.value)) return StartPoint{StartPoint::Policy::All, 0};
  if (auto* l = std::get_if<FeedStart::Last>(&from.value)) {
    const std::uint64_t back = next > l->count ? next - l->count : 0;
    return StartPoint{StartPoint::Policy::ByStartSequence, std::max(back, low)};
  }
  const std::uint64_t n = std::get<FeedStart::Offset>(from.value).offset;
  if (n < low || n > next) return err(AppError::internal(text::outside_stream(low, next)));
  return StartPoint{StartPoint::Policy::ByStartSequence, n};
}

}  // namespace qv::brokers::nats
