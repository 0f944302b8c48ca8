// Opening: the connect string, the module and the session set-up, the
// refused tunnel, connect failures, and the real loader's answer on a
// machine without ODPI-C.
#include "fixture.h"

#include "qv/driver-oracle/odpi_client.h"

namespace qvt_oracle {
namespace {

struct OracleOpen : OracleFixture {};

TEST_F(OracleOpen, ConnectsWithTheEasyConnectStringModuleAndSessionSetUp) {
  auto c = config();
  c->host = "[::1]";
  c->database = "";
  client->clear_log();
  auto opened = open(c);
  ASSERT_TRUE(opened);
  EXPECT_EQ(client->log(),
            (std::vector<std::string>{
                "context", "connect scott //[::1]:1521/", "module quorvantel work",
                "prepare alter session set nls_date_format = 'YYYY-MM-DD HH24:MI:SS'",
                "execute alter session set nls_date_format = 'YYYY-MM-DD HH24:MI:SS'",
                "prepare alter session set nls_timestamp_format = 'YYYY-MM-DD HH24:MI:SS.FF'",
                "execute alter session set nls_timestamp_format = 'YYYY-MM-DD HH24:MI:SS.FF'",
                "prepare alter session set nls_timestamp_tz_format = 'YYYY-MM-DD HH24:MI:SS.FF TZH:TZM'",
                "execute alter session set nls_timestamp_tz_format = 'YYYY-MM-DD HH24:MI:SS.FF TZH:TZM'"}));
  EXPECT_EQ(client->last_password(), "tiger");
  run(runtime, (*opened)->close());
}

struct NoTunnel final : TunnelStream {
  Answer<OwnedFd> open_socket() override { co_return err(AppError::internal("not here")); }
  Answer<LocalEndpoint> open_endpoint(std::string) override { co_return err(AppError::internal("not here")); }
};

TEST_F(OracleOpen, RefusesATunnelAndWordsConnectFailures) {
  client->clear_log();
  Transport t;
  t.stream = std::make_unique<NoTunnel>();
  auto tunnelled = open(config(), std::move(t));
  ASSERT_FALSE(tunnelled);
  EXPECT_TRUE(std::holds_alternative<AppError::Tunnel>(tunnelled.error().value));
  EXPECT_EQ(message(tunnelled.error()), "this driver opens its own socket and cannot be given a tunnelled stream");
  EXPECT_TRUE(client->log().empty());

  client->fail_connect(ClientError::oracle(1017, "ORA-01017: invalid username/password; logon denied"));
  auto denied = open(config());
  ASSERT_FALSE(denied);
  EXPECT_EQ(message(denied.error()), "OCI Error: ORA-01017: invalid username/password; logon denied");
  EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(denied.error().value));

  // A failed set-up statement closes the connection it made.
  client->fail_connect(std::nullopt);
  Script refused;
  refused.execute_error = ClientError::oracle(1031, "ORA-01031: insufficient privileges");
  client->script(std::string(kSessionSetup[1]), refused);
  client->clear_log();
  auto setup = open(config());
  ASSERT_FALSE(setup);
  EXPECT_EQ(message(setup.error()), "OCI Error: ORA-01031: insufficient privileges");
  EXPECT_EQ(client->log().back(), "close");
}

TEST(OracleOdpi, TheRealLoaderAnswersDpi1047HereAndTriesAgain) {
  auto odpi = make_odpi_client();
  auto first = odpi->ensure_context();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ClientError::Kind::Dpi);
  EXPECT_EQ(first.error().code, 1047);
  EXPECT_EQ(first.error().message.rfind("DPI-1047: the Oracle client library could not be loaded: ", 0), 0u);
  EXPECT_NE(first.error().message.find("libodpic.so.5"), std::string::npos);
  EXPECT_NE(first.error().message.find("libodpic.so:"), std::string::npos);
  // Not remembered: the next connect loads afresh.
  EXPECT_EQ(odpi->ensure_context().error().message, first.error().message);

  AppError shown = connect_failure_to_app_error(first.error());
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(shown.value));
  EXPECT_FALSE(std::get<AppError::Connection>(shown.value).retriable);
  EXPECT_EQ(message(shown).rfind("DPI Error: DPI-1047: the Oracle client library could not be loaded: ", 0), 0u);
}

}  // namespace
}  // namespace qvt_oracle
