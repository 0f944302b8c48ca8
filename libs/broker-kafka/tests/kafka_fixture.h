// What the Kafka tests share: a runtime, the driver, a cluster in this
// process, and opening a connection to a list of endpoints.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/broker_kafka/kafka.h"
#include "qv/broker_kafka/testing/mock_cluster.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

namespace qv::broker_kafka {

inline std::string message_of(const AppError& e) {
  if (auto* c = std::get_if<AppError::Connection>(&e.value)) return c->message;
  if (auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  if (auto* t = std::get_if<AppError::Tunnel>(&e.value)) return t->message;
  return "(another kind of error)";
}

inline bool retriable(const AppError& e) {
  auto* c = std::get_if<AppError::Connection>(&e.value);
  return c && c->retriable;
}

class KafkaTest : public ::testing::Test {
 protected:
  KafkaTest() { runtime.start(); }

  Result<std::unique_ptr<brokers::BrokerConnection>, AppError> open(
      std::vector<Endpoint> endpoints, std::chrono::milliseconds allowed = std::chrono::seconds(10), TlsMode tls = {}) {
    auto config = std::make_shared<BrokerConfig>();
    config->kind = BrokerKind::Kafka;
    config->endpoints = std::move(endpoints);
    config->tls = std::move(tls);
    brokers::BrokerConnectParams params;
    params.config = config;
    params.connect_timeout = allowed;
    return qvtest::run_on(runtime, driver->connect_broker(params, std::nullopt));
  }

  rt::Runtime runtime;
  std::shared_ptr<const brokers::BrokerDriver> driver = make_kafka_driver(runtime);
};

}  // namespace qv::broker_kafka
