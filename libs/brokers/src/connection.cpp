#include "qv/brokers/connection.h"

#include <algorithm>

#include "qv/brokers/messages.h"

namespace qv::brokers {

namespace {

std::string_view kind_word(BrokerKind kind) {
  switch (kind) {
    case BrokerKind::Kafka: return "Kafka";
    case BrokerKind::Rabbit: return "RabbitMQ";
    case BrokerKind::Nats: return "NATS";
  }
  return "this kind of";
}

// The row of a kind whose back end this build lacks.
class MissingBackEnd final : public BrokerDriver {
 public:
  explicit MissingBackEnd(BrokerKind k) : kind_(k) {}
  BrokerKind kind() const override { return kind_; }
  BrokerCapabilities broker_capabilities() const override { return kind_capabilities(kind_); }
  Answer<std::unique_ptr<BrokerConnection>> connect_broker(const BrokerConnectParams&,
                                                           std::optional<Transport>) const override {
    co_return err(AppError::internal(no_back_end_text(kind_)));
  }

 private:
  BrokerKind kind_;
};

constexpr std::size_t kKinds = 3;

std::size_t row_of(BrokerKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

std::string no_back_end_text(BrokerKind kind) {
  return std::string(kNoClientFor) + std::string(kind_word(kind)) + std::string(kBrokersTail);
}

bool BrokerCapabilities::has(BrokerDuty d) const { return std::find(duties.begin(), duties.end(), d) != duties.end(); }

std::vector<BrokerDuty> all_broker_duties() {
  return {BrokerDuty::Replay, BrokerDuty::Read, BrokerDuty::NonDestructiveRead, BrokerDuty::Lag, BrokerDuty::Topology};
}

AppError lost_blocking_job(const rt::TaskError& e) {
  return e.is_cancelled() ? AppError::cancelled() : AppError::internal(std::string(e.text()));
}

BrokerCapabilities kind_capabilities(BrokerKind kind) {
  switch (kind) {
    case BrokerKind::Kafka: return {all_broker_duties(), false};
    case BrokerKind::Rabbit: return {{BrokerDuty::Read}, false};
    case BrokerKind::Nats: return {all_broker_duties(), true};
  }
  return {};
}

BrokerDriverTable::BrokerDriverTable() {
  rows_.reserve(kKinds);
  for (auto k : {BrokerKind::Kafka, BrokerKind::Rabbit, BrokerKind::Nats})
    rows_.push_back(std::make_shared<MissingBackEnd>(k));
}

void BrokerDriverTable::install(std::shared_ptr<const BrokerDriver> driver) {
  if (!driver) return;
  const auto row = row_of(driver->kind());
  if (row < rows_.size()) rows_[row] = std::move(driver);
}

Result<std::shared_ptr<const BrokerDriver>, AppError> BrokerDriverTable::broker_driver_for(BrokerKind kind) const {
  const auto row = row_of(kind);
  if (row >= rows_.size()) return err(AppError::internal(no_back_end_text(kind)));
  return rows_[row];
}

bool BrokerDriverTable::has_back_end(BrokerKind kind) const {
  const auto row = row_of(kind);
  return row < rows_.size() && dynamic_cast<const MissingBackEnd*>(rows_[row].get()) == nullptr;
}

}  // namespace qv::brokers
