#include "qv/serve/answer_budget.h"

namespace qv::serve {

std::shared_ptr<AnswerBudget::Ticket> AnswerBudget::enter(const DeviceId& device) {
  {
    std::lock_guard l(m_);
    Use& mine = per_device_[device];
    const bool room = mine.questions < limits_.questions_per_device && overall_.questions < limits_.questions_overall &&
                      mine.bytes < limits_.bytes_per_device && overall_.bytes < limits_.bytes_overall;
    if (!room) {
      if (mine.questions == 0) per_device_.erase(device);
      return nullptr;
    }
    ++mine.questions;
    ++overall_.questions;
  }
  return std::make_shared<Ticket>(shared_from_this(), device);
}

AnswerBudget::Use AnswerBudget::held(const DeviceId& device) const {
  std::lock_guard l(m_);
  auto it = per_device_.find(device);
  return it == per_device_.end() ? Use{} : it->second;
}

AnswerBudget::Use AnswerBudget::held_overall() const {
  std::lock_guard l(m_);
  return overall_;
}

AnswerBudget::Ticket::Ticket(std::shared_ptr<AnswerBudget> budget, DeviceId device)
    : budget_(std::move(budget)), device_(std::move(device)) {}

void AnswerBudget::Ticket::carry(std::size_t bytes) {
  std::lock_guard l(budget_->m_);
  Use& mine = budget_->per_device_[device_];
  mine.bytes += bytes;
  budget_->overall_.bytes += bytes;
  bytes_ += bytes;
}

AnswerBudget::Ticket::~Ticket() {
  std::lock_guard l(budget_->m_);
  auto it = budget_->per_device_.find(device_);
  if (it == budget_->per_device_.end()) return;
  it->second.bytes -= bytes_;
  --it->second.questions;
  budget_->overall_.bytes -= bytes_;
  --budget_->overall_.questions;
  if (it->second.questions == 0) budget_->per_device_.erase(it);
}

}  // namespace qv::serve
