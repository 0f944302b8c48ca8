// Starting a feed on a subject: through the stream that captures it, or
// through core NATS when none does and the start is live.
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <boost/json/parse.hpp>

#include "connection.h"
#include "messages.h"
#include "qv/broker-nats/consumer_name.h"
#include "qv/broker-nats/subject.h"
#include "qv/brokers/messages.h"
#include "qv/runtime/task.h"

namespace qv::brokers::nats {

namespace {

// The stream whose subjects take in this subject, none when no stream does.
Result<std::optional<std::string>, AppError> find_stream(natsConnection* nc, const std::string& subject) {
  boost::json::object q;
  q["subject"] = subject;
  ApiReply r = api_request(nc, "$JS.API.STREAM.NAMES", boost::json::serialize(q), kApiWaitMs);
  if (r.status != NATS_OK) return err(AppError::connection(describe_failure(r.status), true));
  if (auto e = api_error_of(r.body))
    return err(AppError::connection(text::jetstream_error(e->description, e->code, e->error_code), true));
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  const auto* streams = v.as_object().if_contains("streams");
  if (!streams || !streams->is_array() || streams->as_array().empty()) return std::optional<std::string>();
  const auto& first = streams->as_array().front();
  if (!first.is_string()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(first.as_string()));
}

// Whether the stream of this name exists: a name the tree shows is tailed
// as the whole stream.
Result<bool, AppError> stream_named(natsConnection* nc, const std::string& name) {
  ApiReply r = api_request(nc, "$JS.API.STREAM.INFO." + name, "", kApiWaitMs);
  if (r.status != NATS_OK) return err(AppError::connection(describe_failure(r.status), true));
  if (auto e = api_error_of(r.body)) {
    if (e->error_code == 10059) return false;  // stream not found
    return err(AppError::connection(text::jetstream_error(e->description, e->code, e->error_code), true));
  }
  return true;
}

// Where last:n starts on a subject narrower than its stream: at the n-th
// newest message on the subject itself, which lies before the stream's own
// n-th newest when other subjects share the stream. The window counted back
// from the end doubles until it holds n messages of the subject, and is then
// halved down to the sequence of the n-th: a few questions, whatever the
// stream's length.
Result<StartPoint, AppError> last_on_subject(jsCtx* js, const std::string& stream, const std::string& subject,
                                             std::uint64_t n, StartPoint counted, std::uint64_t first,
                                             std::uint64_t last) {
  const std::uint64_t low = std::max<std::uint64_t>(first, 1);
  const std::uint64_t next = last + 1;
  auto pending = [&](std::uint64_t from) -> Result<std::uint64_t, AppError> {
    auto p = pending_from(js, stream, subject, from);
    if (!p.ok()) return err(AppError::connection(std::move(p.error()), true));
    return p.value();
  };
  std::uint64_t hi = counted.sequence;  // holds fewer than n, unless it is the answer
  auto at_hi = pending(hi);
  if (!at_hi.ok()) return err(std::move(at_hi.error()));
  if (at_hi.value() >= n || hi <= low) return counted;
  std::uint64_t width = n;
  std::uint64_t lo = hi;
  while (true) {
    width = width > (next - low) / 2 ? next - low : width * 2;
    lo = next - low > width ? next - width : low;
    auto got = pending(lo);
    if (!got.ok()) return err(std::move(got.error()));
    if (got.value() >= n) break;
    // The subject holds fewer than n messages in the whole stream.
    if (lo == low) return StartPoint{StartPoint::Policy::ByStartSequence, low};
    hi = lo;
  }
  // pending(lo) >= n > pending(hi): the n-th newest lies in [lo, hi).
  while (hi - lo > 1) {
    std::uint64_t mid = lo + (hi - lo) / 2;
    auto got = pending(mid);
    if (!got.ok()) return err(std::move(got.error()));
    (got.value() >= n ? lo : hi) = mid;
  }
  return StartPoint{StartPoint::Policy::ByStartSequence, lo};
}

struct Started {
  NatsFeedEntry entry;
  Feed feed;
};

// Blocking: the stream's bounds, the start point, the consumer, the loop.
Result<Started, AppError> start_stream_feed(std::shared_ptr<NatsClient> client, std::string stream, std::string subject,
                                            SubscriptionId id, FeedStart from) {
  jsOptions o = api_options(kApiWaitMs);
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus s = js_GetStreamInfo(&si, client->js, stream.c_str(), &o, &jerr);
  if (s != NATS_OK) return err(AppError::connection(describe_failure(s), true));
  const std::uint64_t first = si->State.FirstSeq, last = si->State.LastSeq;
  jsStreamInfo_Destroy(si);
  auto start = resolve_start(from, first, last);
  if (!start.ok()) return err(std::move(start.error()));
  const auto* back = std::get_if<FeedStart::Last>(&from.value);
  if (back && back->count > 0 && !subject.empty() && start.value().policy == StartPoint::Policy::ByStartSequence) {
    auto on_subject = last_on_subject(client->js, stream, subject, back->count, start.value(), first, last);
    if (!on_subject.ok()) return err(std::move(on_subject.error()));
    start = std::move(on_subject);
  }
  std::string name = consumer_name(id);
  auto made = create_consumer(client->js, stream, name, subject, start.value());
  if (!made.ok()) return err(AppError::connection(std::move(made.error()), true));

  auto [feed, sender] = make_feed();
  auto control = std::make_shared<FeedControl>();
  auto lag = std::make_shared<std::atomic<std::int64_t>>(-1);
  StreamFeedPlan plan{client, stream, subject, name, start.value(), lag};
  auto loop = [plan = std::move(plan), sender = std::move(sender), control](std::stop_token st) mutable {
    stream_feed_loop(std::move(st), std::move(plan), std::move(sender), control);
  };
  auto thread = std::make_unique<FeedThread>("nats " + id.value, std::move(loop));
  NatsFeedEntry entry{id, stream, name, control, std::move(thread), lag};
  return Started{std::move(entry), std::move(feed)};
}

// Blocking: a core subscription, flushed so that the server has it before
// the feed is answered, and its loop.
Result<Started, AppError> start_core_feed(std::shared_ptr<NatsClient> client, std::string subject, SubscriptionId id) {
  natsSubscription* sub = nullptr;
  natsStatus s = natsConnection_SubscribeSync(&sub, client->nc, subject.c_str());
  if (s == NATS_OK) s = natsConnection_FlushTimeout(client->nc, kApiWaitMs);
  if (s != NATS_OK) {
    AppError e = AppError::connection(describe_failure(s), true);
    if (sub) natsSubscription_Destroy(sub);
    return err(std::move(e));
  }
  auto [feed, sender] = make_feed();
  auto control = std::make_shared<FeedControl>();
  auto loop = [client, sub, sender = std::move(sender), control](std::stop_token st) mutable {
    core_feed_loop(std::move(st), client, sub, std::move(sender), control);
  };
  auto thread = std::make_unique<FeedThread>("nats " + id.value, std::move(loop));
  NatsFeedEntry entry{id, std::nullopt, std::nullopt, control, std::move(thread), nullptr};
  return Started{std::move(entry), std::move(feed)};
}

}  // namespace

Answer<Feed> NatsConnection::subscribe(FeedStart from, SubscriptionId id, ObjectPath path) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  if (auto refusal = subject_refusal(path)) co_return err(std::move(*refusal));
  std::string subject = path.value.front();
  auto job = [client = client_, subject, id, from]() -> Result<Started, AppError> {
    std::optional<std::string> stream;
    if (client->js) {
      auto found = find_stream(client->nc, subject);
      if (!found.ok()) return err(std::move(found.error()));
      stream = std::move(found.value());
    }
    if (stream) return start_stream_feed(client, std::move(*stream), subject, id, from);
    // A stream's own name, as the tree shows it: the whole stream, every
    // subject it captures. A name with a dot or a wildcard names no stream.
    if (client->js && subject.find_first_of(".*>") == std::string::npos) {
      auto named = stream_named(client->nc, subject);
      if (!named.ok()) return err(std::move(named.error()));
      if (named.value()) return start_stream_feed(client, subject, std::string(), id, from);
    }
    if (!std::holds_alternative<FeedStart::Live>(from.value))
      return err(AppError::internal(std::string(text::kNothingToReplay)));
    return start_core_feed(client, subject, id);
  };
  auto done = co_await rt::run_blocking(rt_, std::move(job));
  if (!done.ok()) co_return err(lost_blocking_job(done.error()));
  auto started = std::move(done.value());
  if (!started.ok()) co_return err(std::move(started.error()));
  Started s = std::move(started.value());

  auto guard = co_await table_lock_.lock();
  if (!guard.ok() || closed_.load()) {
    // The connection closed while the feed was starting: it is stopped here,
    // since the close has already emptied the table.
    if (guard.ok()) guard.value().unlock();
    co_await stop_feed(std::move(s.entry));
    co_return err(AppError::internal(std::string(kClosedText)));
  }
  table_.push_back(std::move(s.entry));
  co_return std::move(s.feed);
}

}  // namespace qv::brokers::nats
