// What the answers to paired devices may hold at once. An answer is built
// whole (a page of rows can run to tens of megabytes) and kept until its
// reader has taken its last byte, and a device may ask on as many streams as
// its connections carry and read them as slowly as it likes: unbounded, one
// device could make this machine hold any number of pages. So a question is
// taken only while its device, and all devices together, have fewer than so
// many questions in hand and fewer than so many bytes of answers still
// unread; otherwise it is refused at once, and the device asks again once
// its earlier answers have gone. One answer larger than a byte budget is
// still served when nothing else is held.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "qv/serve/records.h"

namespace qv::serve {

struct AnswerBudgetLimits {
  // This program's own device side asks at most as many questions at once
  // as it has blocking workers (sixteen); a browser fewer.
  std::size_t questions_per_device = 16;
  std::size_t questions_overall = 64;
  std::size_t bytes_per_device = std::size_t{64} << 20;
  std::size_t bytes_overall = std::size_t{256} << 20;
};

class AnswerBudget : public std::enable_shared_from_this<AnswerBudget> {
 public:
  // One question taken: counted until the ticket goes, which is when its
  // answer has been sent, or its stream or connection has ended.
  class Ticket {
   public:
    Ticket(std::shared_ptr<AnswerBudget> budget, DeviceId device);
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();
    // The answer's size, counted as held from now on.
    void carry(std::size_t bytes);

   private:
    std::shared_ptr<AnswerBudget> budget_;
    DeviceId device_;
    std::size_t bytes_ = 0;
  };

  explicit AnswerBudget(AnswerBudgetLimits limits = {}) : limits_(limits) {}
  // A ticket for one question of the device, or none when the device or
  // everybody together holds all that may be held.
  std::shared_ptr<Ticket> enter(const DeviceId& device);

  struct Use {
    std::size_t questions = 0;
    std::size_t bytes = 0;
    friend bool operator==(const Use&, const Use&) = default;
  };
  Use held(const DeviceId& device) const;
  Use held_overall() const;

 private:
  AnswerBudgetLimits limits_;
  mutable std::mutex m_;
  std::map<DeviceId, Use> per_device_;
  Use overall_;
};

}  // namespace qv::serve
