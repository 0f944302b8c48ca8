// What the back end decides without a server: addresses, subjects, start
// points, the names of a feed's consumers and the client's words.
#include <gtest/gtest.h>

#include "qv/broker-nats/address.h"
#include "qv/broker-nats/client_words.h"
#include "qv/broker-nats/consumer_name.h"
#include "qv/broker-nats/start_point.h"
#include "qv/broker-nats/subject.h"

using namespace qv;
using namespace qv::brokers;
using namespace qv::brokers::nats;

namespace {

std::string internal_text(const AppError& e) {
  auto* i = std::get_if<AppError::Internal>(&e.value);
  return i ? i->message : "not an Internal error";
}

TEST(NatsAddress, BareIpv6IsBracketedAndEverythingElseKeptAsStored) {
  EXPECT_EQ(nats_url({"localhost", 4222}), "nats://localhost:4222");
  EXPECT_EQ(nats_url({"::1", 4222}), "nats://[::1]:4222");
  EXPECT_EQ(nats_url({"[::1]", 4223}), "nats://[::1]:4223");
  EXPECT_EQ(nats_url({"10.0.0.7", 1}), "nats://10.0.0.7:1");
}

TEST(NatsSubject, RefusalsNameWhatIsWrong) {
  const std::string one =
      "a NATS subject is one name: it has no partitions, and the stream that holds it is found "
      "rather than typed";
  const std::string space =
      "a NATS subject cannot contain a space: the protocol's own subscribe line puts a queue group after one";
  const std::string gap = "a NATS subject is dot-separated names, and this one has a gap where a name should be";
  struct Case {
    std::vector<std::string> path;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {{"orders.new"}, ""},
      {{"orders.*"}, ""},
      {{"audit.>"}, ""},
      {{}, one},
      {{"ORDERS", "orders.*"}, one},
      {{""}, "a subject with no name addresses nothing"},
      {{"orders new"}, space},
      {{"orders\tnew"}, space},
      {{"orders\nnew"}, space},
      {{".orders"}, gap},
      {{"orders."}, gap},
      {{"orders..new"}, gap},
      {{"."}, gap},
  };
  for (const auto& c : cases) {
    auto r = subject_refusal(ObjectPath{c.path});
    if (c.refusal.empty()) {
      EXPECT_FALSE(r.has_value()) << (c.path.empty() ? "" : c.path[0]);
    } else {
      ASSERT_TRUE(r.has_value()) << (c.path.empty() ? "" : c.path[0]);
      EXPECT_EQ(internal_text(*r), c.refusal);
    }
  }
}

TEST(NatsStartPoint, PositionsBecomeStreamSequences) {
  using P = StartPoint::Policy;
  struct Case {
    FeedStart from;
    std::uint64_t first, last;
    StartPoint want;
  } cases[] = {
      {FeedStart{FeedStart::Live{}}, 1, 10, {P::New, 0}},
      {FeedStart{FeedStart::Earliest{}}, 1, 10, {P::All, 0}},
      {FeedStart{FeedStart::Last{3}}, 1, 10, {P::ByStartSequence, 8}},
      {FeedStart{FeedStart::Last{0}}, 1, 10, {P::ByStartSequence, 11}},   // the next message
      {FeedStart{FeedStart::Last{500}}, 4, 10, {P::ByStartSequence, 4}},  // never before the first
      {FeedStart{FeedStart::Last{500}}, 0, 0, {P::ByStartSequence, 1}},   // never below 1
      {FeedStart{FeedStart::Offset{11}}, 1, 10, {P::ByStartSequence, 11}},
      {FeedStart{FeedStart::Offset{5}}, 5, 10, {P::ByStartSequence, 5}},
      {FeedStart{FeedStart::Offset{1}}, 0, 0, {P::ByStartSequence, 1}},
      // last + 1 stops at the top before the count is taken off.
      {FeedStart{FeedStart::Last{0}}, 1, ~std::uint64_t{0}, {P::ByStartSequence, ~std::uint64_t{0}}},
      {FeedStart{FeedStart::Last{1}}, 1, ~std::uint64_t{0}, {P::ByStartSequence, ~std::uint64_t{0} - 1}},
  };
  for (const auto& c : cases) {
    auto r = resolve_start(c.from, c.first, c.last);
    ASSERT_TRUE(r.ok()) << c.first << " " << c.last;
    EXPECT_EQ(r.value(), c.want) << c.first << " " << c.last;
  }
}

TEST(NatsStartPoint, AnOffsetOutsideTheStreamNamesBothBounds) {
  struct Case {
    std::uint64_t offset, first, last;
    std::string refusal;
  } cases[] = {
      {12, 1, 10, "this stream holds sequences 1 to 11 and the one asked for is outside them"},
      {0, 5, 10, "this stream holds sequences 5 to 11 and the one asked for is outside them"},
      {4, 5, 10, "this stream holds sequences 5 to 11 and the one asked for is outside them"},
      {0, 0, 0, "this stream holds sequences 1 to 1 and the one asked for is outside them"},
      {2, 0, 0, "this stream holds sequences 1 to 1 and the one asked for is outside them"},
  };
  for (const auto& c : cases) {
    auto r = resolve_start(FeedStart{FeedStart::Offset{c.offset}}, c.first, c.last);
    ASSERT_FALSE(r.ok()) << c.offset;
    EXPECT_EQ(internal_text(r.error()), c.refusal);
  }
}

TEST(NatsConsumerName, RemadeConsumersAreTheFirstNameThenAnUnderscore) {
  const std::string base = consumer_name(SubscriptionId{"a1"});
  EXPECT_EQ(base, "quorvantel-a1");
  EXPECT_EQ(remade_consumer_name(base, 2), "quorvantel-a1_2");
  struct Case {
    const char* name;
    bool remade;
  } cases[] = {
      {"quorvantel-a1_1", true}, {"quorvantel-a1_2", true}, {"quorvantel-a1_x", true}, {"quorvantel-a1", false},
      {"quorvantel-a10", false}, {"quorvantel-a1_", false}, {"quorvantel-a", false},   {"other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_remade_consumer_of(c.name, base), c.remade) << c.name;
}

TEST(NatsClientWords, SourcePlacesAreTakenOut) {
  struct Case {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"(conn.c:1287): No server available for connection", "No server available for connection"},
      {"(js.c:12): (jsm.c:344): stream not found", "stream not found"},
      {"stream not found", "stream not found"},
      {"(code 404) not found", "(code 404) not found"},
      {"consumer (name: x): gone", "consumer (name: x): gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_source_places(c.raw), c.shown) << c.raw;
}

}  // namespace
