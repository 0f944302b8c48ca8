#include "qv/broker-rabbit/words.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv::brokers::rabbit {
namespace {

std::string message_of(const AppError& e) {
  if (const auto* c = std::get_if<AppError::Connection>(&e.value)) return c->message;
  if (const auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  return "?";
}

TEST(RabbitWords, ConnectErrorsNameARefusedCertificateAndPassTheRestOn) {
  const auto refused =
      describe_connect_error("ssl: invalid peer certificate: error:0A000086:certificate verify failed");
  EXPECT_EQ(refused, AppError::connection(
                         "the server's certificate was refused: invalid peer certificate: error:0A000086:certificate "
                         "verify failed",
                         false));
  const auto login = describe_connect_error("server connection error 403, message: ACCESS_REFUSED - Login was refused");
  EXPECT_EQ(login,
            AppError::connection("server connection error 403, message: ACCESS_REFUSED - Login was refused", true));
}

TEST(RabbitWords, ChannelErrorsFollowTheServersReplyCode) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::string expected;
  };
  const Case cases[] = {
      {403, "these credentials may not read that queue on this virtual host"},
      {404, "this virtual host has no queue of that name"},
      {406, "the broker refused this: server channel error"},
      {std::nullopt, "the broker refused this: server channel error"},
  };
  for (const auto& c : cases) {
    const auto e = describe_channel_error(c.code, "server channel error");
    ASSERT_TRUE(std::holds_alternative<AppError::Internal>(e.value));
    EXPECT_EQ(message_of(e), c.expected);
  }
}

TEST(RabbitWords, APathNamesAQueueOnlyAsOneNonEmptyShortName) {
  const std::string sentence = "an AMQP queue is one name, and the virtual host is on the connection rather than in it";
  EXPECT_EQ(*queue_of(ObjectPath{{"orders"}}), "orders");
  EXPECT_EQ(*queue_of(ObjectPath{{std::string(255, 'q')}}), std::string(255, 'q'));
  for (const auto& bad : {ObjectPath{}, ObjectPath{{""}}, ObjectPath{{"/", "orders"}}}) {
    auto r = queue_of(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(message_of(r.error()), sentence);
  }
  auto too_long = queue_of(ObjectPath{{std::string(256, 'q')}});
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(std::holds_alternative<AppError::Internal>(too_long.error().value));
}

TEST(RabbitWords, TimestampsBecomeMillisecondsWhenTheyFit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(timestamp_ms_of(1700000000), 1700000000000);
  EXPECT_EQ(timestamp_ms_of(0), 0);
  EXPECT_EQ(timestamp_ms_of(kMax / 1000), static_cast<std::int64_t>(kMax / 1000 * 1000));
  EXPECT_EQ(timestamp_ms_of(kMax / 1000 + 1), std::nullopt);
  EXPECT_EQ(timestamp_ms_of(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

TEST(RabbitWords, HeadersSortByNameBytesWithAPrefixFirst) {
  std::vector<std::pair<std::string, std::string>> h = {
      {"b", "2"}, {"a", "true"}, {"ab", "x"}, {"\xc3\xa9", "e"}, {"B", "upper"}};
  sort_headers(h);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"B", "upper"}, {"a", "true"}, {"ab", "x"}, {"b", "2"}, {"\xc3\xa9", "e"}};
  EXPECT_EQ(h, expected);
}

TEST(RabbitWords, HostsAndVirtualHosts) {
  EXPECT_EQ(tls_server_name("[::1]"), "::1");
  EXPECT_EQ(tls_server_name("localhost"), "localhost");
  EXPECT_EQ(virtual_host_of(""), "/");
  EXPECT_EQ(virtual_host_of("/"), "/");
  EXPECT_EQ(virtual_host_of("qv_other"), "qv_other");
}

}  // namespace
}  // namespace qv::brokers::rabbit
