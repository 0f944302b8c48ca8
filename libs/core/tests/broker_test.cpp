#include <gtest/gtest.h>

#include "qv/core/connection_check.h"

namespace {

using namespace qv;

BrokerConfig broker(BrokerKind kind, std::vector<Endpoint> eps) {
  BrokerConfig b;
  b.id = ConnectionId{"b1"};
  b.kind = kind;
  b.endpoints = std::move(eps);
  b.project_id = default_project_id();
  return b;
}

TEST(Broker, ShapeRules) {
  auto kafka = [] { return broker(BrokerKind::Kafka, {{"h", 9092}}); };
  auto with_registry = [&](std::string url, TlsMode tls = {}) {
    auto b = kafka();
    b.registry = RegistryConfig{std::move(url), "u"};
    b.tls = std::move(tls);
    return b;
  };
  struct Case {
    const char* what;
    BrokerConfig b;
    std::optional<ShapeFault> fault;
  };
  std::vector<Case> cases = {
      {"no endpoints", broker(BrokerKind::Kafka, {}), ShapeFault::EndpointsRequired},
      {"first endpoint whole first", broker(BrokerKind::Kafka, {{"a", 0}, {"", 1}}), ShapeFault::EndpointPortRequired},
      {"blank host passes", broker(BrokerKind::Kafka, {{" ", 1}}), std::nullopt},
      {"registry blank", with_registry(" "), ShapeFault::RegistryUrlRequired},
      {"scheme in capitals", with_registry("HTTP://r"), ShapeFault::RegistrySchemeRequired},
      {"leading blank", with_registry(" http://r"), ShapeFault::RegistrySchemeRequired},
      {"user before host", with_registry("https://u@r/x"), ShapeFault::RegistryCredentialForbidden},
      {"at in path", with_registry("https://r/a@b"), std::nullopt},
      {"plain http with tls", with_registry("http://r", TlsMode{TlsMode::Encrypt{}}),
       ShapeFault::RegistryPlainHttpForbidden},
      {"plain http without tls", with_registry("http://r"), std::nullopt},
      {"blank ca", with_registry("https://r", TlsMode{TlsMode::Verify{"  "}}), ShapeFault::BrokerTlsCaFileRequired},
  };
  {
    auto b = kafka();
    b.virtual_host = " ";
    cases.push_back({"kafka virtual host", b, ShapeFault::VirtualHostForbidden});
    auto r = broker(BrokerKind::Rabbit, {{"h", 5672}});
    cases.push_back({"rabbit empty virtual host", r, std::nullopt});
    auto e = broker(BrokerKind::Kafka, {{"h", 0}});
    e.registry = RegistryConfig{"", ""};
    cases.push_back({"endpoint before registry", e, ShapeFault::EndpointPortRequired});
    auto t = with_registry("ftp://r");
    t.tunnel = TunnelConfig{"", 22, "u", TunnelAuth{TunnelAuth::Agent{}}};
    cases.push_back({"registry before tunnel", t, ShapeFault::RegistrySchemeRequired});
    auto t2 = kafka();
    t2.tunnel = TunnelConfig{"j", 22, "u", TunnelAuth{TunnelAuth::KeyFile{""}}};
    cases.push_back({"tunnel key", t2, ShapeFault::TunnelKeyRequired});
  }
  for (const auto& c : cases) EXPECT_EQ(check_shape(c.b), c.fault) << c.what;
  EXPECT_EQ(message(ShapeFault::RegistryCredentialForbidden),
            "a schema registry address cannot carry a password: it would be written to this machine's database");
}

TEST(Broker, IntoConfigAndListing) {
  BrokerConfig stored = broker(BrokerKind::Kafka, {{"old", 1}});
  stored.username = "kept?";
  stored.tunnel = TunnelConfig{"j", 22, "u", TunnelAuth{TunnelAuth::Agent{}}};
  stored.host_key = HostKeyPin{"SHA256:x", "ssh-ed25519"};
  BrokerDraft d;
  d.id = ConnectionId{"b1"};
  d.name = "renamed";
  d.endpoints = {{"new", 2}};
  auto b = into_config(d, stored);
  EXPECT_EQ(b.id.value, "b1");
  EXPECT_EQ(b.name, "renamed");
  EXPECT_EQ(b.username, "");
  EXPECT_FALSE(b.can_read(SecretSlot::DatabasePassword));
  EXPECT_EQ(b.tunnel, stored.tunnel);
  EXPECT_EQ(b.host_key, stored.host_key);
  d.id.reset();
  auto fresh = into_config(d, std::nullopt);
  EXPECT_EQ(fresh.id.value.size(), 36u);
  EXPECT_FALSE(fresh.tunnel);
  auto listed = to_json_text(broker_for_listing(b));
  EXPECT_EQ(listed.find("tunnel"), std::string::npos);
  EXPECT_EQ(listed.find("hostKey"), std::string::npos);
  b.registry = RegistryConfig{"https://r", "ru"};
  EXPECT_TRUE(b.can_read(SecretSlot::RegistryPassword));
  auto draft = from_json_text<BrokerDraft>(
      R"({"name":"n","kind":"rabbit","endpoints":[{"host":"h","port":5672}],"virtualHost":"/","username":"",)"
      R"("production":false,"projectId":"default","registry":null})");
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_TRUE(draft->tls.is_off());
  EXPECT_TRUE(has_virtual_host(BrokerKind::Rabbit));
  EXPECT_FALSE(has_virtual_host(BrokerKind::Nats));
}

}  // namespace
