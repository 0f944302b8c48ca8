// What the answers to paired devices may hold at once, counted per device
// and overall.
#include "qv/serve/answer_budget.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qv::serve;

namespace {

const DeviceId kLaptop{"laptop"}, kPhone{"phone"}, kTablet{"tablet"};

}  // namespace

TEST(AnswerBudget, QuestionsInHandPerDeviceAndOverall) {
  auto budget = std::make_shared<AnswerBudget>(AnswerBudgetLimits{2, 3, 1000, 1000});
  std::vector<std::shared_ptr<AnswerBudget::Ticket>> held;
  held.push_back(budget->enter(kLaptop));
  held.push_back(budget->enter(kLaptop));
  EXPECT_EQ(budget->enter(kLaptop), nullptr) << "a third question of one device";
  held.push_back(budget->enter(kPhone));
  EXPECT_EQ(budget->enter(kTablet), nullptr) << "a fourth question of all devices";
  for (const auto& t : held) EXPECT_NE(t, nullptr);
  EXPECT_EQ(budget->held(kTablet), AnswerBudget::Use{}) << "a refused device is not counted";
  held.erase(held.begin());
  EXPECT_NE(budget->enter(kTablet), nullptr) << "an answer gone gives its room back";
  EXPECT_NE(budget->enter(kLaptop), nullptr);
}

TEST(AnswerBudget, BytesOfAnswersNotYetRead) {
  auto budget = std::make_shared<AnswerBudget>(AnswerBudgetLimits{10, 10, 100, 150});
  auto big = budget->enter(kLaptop);
  ASSERT_NE(big, nullptr);
  big->carry(500);
  EXPECT_EQ(budget->held(kLaptop), (AnswerBudget::Use{1, 500})) << "one answer larger than the budget is served";
  EXPECT_EQ(budget->enter(kLaptop), nullptr) << "but nothing more beside it";
  EXPECT_EQ(budget->enter(kPhone), nullptr) << "nor for anybody, the overall budget being spent";
  big.reset();
  EXPECT_EQ(budget->held_overall(), AnswerBudget::Use{});

  auto a = budget->enter(kLaptop), b = budget->enter(kPhone);
  a->carry(99);
  b->carry(40);
  EXPECT_NE(budget->enter(kLaptop), nullptr) << "99 of 100 bytes held leaves room for one more question";
  auto c = budget->enter(kPhone);
  ASSERT_NE(c, nullptr);
  c->carry(20);
  EXPECT_EQ(budget->held_overall(), (AnswerBudget::Use{3, 159}));
  EXPECT_EQ(budget->enter(kTablet), nullptr) << "159 of 150 bytes held overall";
  a.reset();
  EXPECT_NE(budget->enter(kTablet), nullptr);
}
