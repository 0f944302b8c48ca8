// The doorway's rules with a scripted code number and explicit times: the
// 120 s offer, three attempts, one pairing, tokens known by digest, and the
// 300 s presence window.
#include <gtest/gtest.h>

#include <functional>

#include "qv/serve/doorway.h"

using namespace qv::serve;

namespace {

struct Scripted {
  std::uint32_t next = 42;
  Doorway door{
      DoorwayRandom{[this] { return next; }, system_doorway_random().device_id, system_doorway_random().token}};
};

constexpr std::int64_t kT0 = 1'700'000'000'000;

}  // namespace

TEST(Doorway, CodesKeepTheirLeadingZeros) {
  EXPECT_EQ(code_text(42), "000042");
  EXPECT_EQ(code_text(0), "000000");
  EXPECT_EQ(code_text(999'999), "999999");
  Scripted s;
  s.door.offer_code(kT0);
  EXPECT_EQ(s.door.current_code(kT0), "000042");
}

TEST(Doorway, TheOfferEndsAtExactlyItsExpiry) {
  Scripted s;
  s.door.offer_code(kT0);
  EXPECT_EQ(s.door.current_code(kT0 + kCodeLifetimeMs - 1), "000042");
  EXPECT_EQ(s.door.current_code(kT0 + kCodeLifetimeMs), std::nullopt);
  EXPECT_TRUE(s.door.offer().has_value()) << "an offer that ran out stays until somebody tries it";
  EXPECT_EQ(s.door.offer_ended(kT0 + kCodeLifetimeMs), (OfferEnded{WhyOfferEnded::expired, kT0 + kCodeLifetimeMs}))
      << "the window is told it ran out, at its expiry, though nobody tried it";
  EXPECT_TRUE(std::holds_alternative<CodeExpired>(s.door.redeem_code("000042", "x", kT0 + kCodeLifetimeMs)));
  EXPECT_TRUE(std::holds_alternative<NothingOffered>(s.door.redeem_code("000042", "x", kT0 + kCodeLifetimeMs)));
  EXPECT_EQ(s.door.offer_ended(kT0 + kCodeLifetimeMs + 5), (OfferEnded{WhyOfferEnded::expired, kT0 + kCodeLifetimeMs}));
}

// Tries are counted per address: a stranger who spends its three leaves the
// code open for everybody else, and the owner's device pairs with it.
TEST(Doorway, WrongCodesSpendOnlyTheirOwnAddressesTries) {
  Scripted s;
  s.door.offer_code(kT0);
  for (const char* wrong : {"000043", "00042", "0000420"})
    EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code(wrong, "x", kT0, "10.0.0.9"))) << wrong;
  EXPECT_EQ(s.door.tries_left("10.0.0.9"), 0);
  EXPECT_TRUE(std::holds_alternative<NothingOffered>(s.door.redeem_code("000042", "x", kT0, "10.0.0.9")))
      << "an address with no try left is not let try the right code either";
  EXPECT_EQ(s.door.current_code(kT0), "000042") << "the code stays open for other addresses";
  EXPECT_EQ(s.door.offer_ended(kT0), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("111111", "x", kT0, "10.0.0.2")));
  EXPECT_TRUE(std::holds_alternative<Paired>(s.door.redeem_code("000042", "laptop", kT0 + 1, "10.0.0.2")));
  EXPECT_EQ(s.door.offer_ended(kT0 + 2), (OfferEnded{WhyOfferEnded::paired, kT0 + 1}));
  EXPECT_EQ(s.door.wrong_codes(), (std::vector<WrongCodes>{{"10.0.0.9", 3}, {"10.0.0.2", 1}}));
}

// What an address that has spent its tries is told does not depend on
// whether a code is on offer, has run out or was never offered.
TEST(Doorway, AnAddressWithNoTryLeftLearnsNothingOfTheOffer) {
  Scripted s;
  s.door.offer_code(kT0);
  for (int i = 0; i < 3; ++i) s.door.redeem_code("999999", "x", kT0, "10.0.0.9");
  struct Case {
    const char* state;
    std::function<void()> make;
  } cases[] = {
      {"open", [] {}},
      {"expired", [&] { EXPECT_EQ(s.door.current_code(kT0 + kCodeLifetimeMs), std::nullopt); }},
      {"withdrawn", [&] { s.door.withdraw_code(kT0 + kCodeLifetimeMs + 1); }},
  };
  const std::int64_t at = kT0 + kCodeLifetimeMs;
  for (const auto& c : cases) {
    c.make();
    for (const char* code : {"000042", "999999"})
      EXPECT_TRUE(std::holds_alternative<NothingOffered>(s.door.redeem_code(code, "x", at, "10.0.0.9")))
          << c.state << " " << code;
  }
  EXPECT_EQ(s.door.offer_ended(at), (OfferEnded{WhyOfferEnded::expired, kT0 + kCodeLifetimeMs}))
      << "withdrawing a code that had run out leaves it ended by its expiry";
  s.door.offer_code(at);
  EXPECT_EQ(s.door.tries_left("10.0.0.9"), 3) << "a new code gives every address its tries again";
  EXPECT_TRUE(s.door.wrong_codes().empty());
  EXPECT_EQ(s.door.offer_ended(at), std::nullopt);
}

// 250 addresses at three tries each stay under what one offer takes; more
// addresses together end it, and the window is told why.
TEST(Doorway, OneOfferTakesAtMost999WrongCodesFromAllAddresses) {
  Scripted s;
  s.door.offer_code(kT0);
  auto address = [](int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };
  for (int i = 0; i < 250; ++i)
    for (int t = 0; t < 3; ++t)
      ASSERT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("1", "x", kT0, address(i))));
  EXPECT_EQ(s.door.current_code(kT0), "000042") << "750 wrong codes leave the offer open";
  EXPECT_LT(750.0 / 1'000'000, 1.0 / 1'000);
  for (int i = 250; i < 333; ++i)
    for (int t = 0; t < 3; ++t)
      EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("1", "x", kT0, address(i))));
  EXPECT_EQ(s.door.current_code(kT0), std::nullopt) << "the 999th wrong code ends it";
  EXPECT_EQ(s.door.offer_ended(kT0), (OfferEnded{WhyOfferEnded::tries_spent, kT0}));
  EXPECT_EQ(s.door.wrong_codes().size(), 333u);
  EXPECT_EQ(s.door.wrong_codes().front(), (WrongCodes{"10.0.0.1", 3}));
  EXPECT_TRUE(std::holds_alternative<NothingOffered>(s.door.redeem_code("000042", "x", kT0, "10.9.9.9")));
}

TEST(Doorway, AFreshOfferHasThreeAttemptsAndTheOldCodeIsWrong) {
  Scripted s;
  s.door.offer_code(kT0);
  EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("111111", "x", kT0)));
  EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("111111", "x", kT0)));
  EXPECT_EQ(s.door.tries_left(""), 1);
  s.next = 7;
  s.door.offer_code(kT0 + 1);
  EXPECT_EQ(s.door.tries_left(""), 3);
  EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("000042", "x", kT0 + 1)));
  EXPECT_TRUE(std::holds_alternative<Paired>(s.door.redeem_code("000007", "x", kT0 + 1)));
}

TEST(Doorway, OneCodePairsOneDeviceWhoseTokenIsKnownByDigestOnly) {
  Scripted s;
  s.door.offer_code(kT0);
  auto out = s.door.redeem_code("000042", "laptop", kT0 + 5);
  ASSERT_TRUE(std::holds_alternative<Paired>(out));
  auto p = std::get<Paired>(out);
  EXPECT_EQ(p.token.size(), 64u);
  EXPECT_EQ(p.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(p.id.value.size(), 36u);
  EXPECT_EQ(p.id.value[14], '4');
  EXPECT_TRUE(std::holds_alternative<NothingOffered>(s.door.redeem_code("000042", "other", kT0 + 6)));

  std::string upper = p.token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(s.door.recognise_token(upper, kT0 + 7));
  EXPECT_EQ(s.door.list_paired_devices().at(0).last_seen, std::nullopt) << "a wrong token moves nothing";
  auto who = s.door.recognise_token(p.token, kT0 + 8);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->id, p.id);
  EXPECT_FALSE(who->may_write);
  auto rows = s.door.list_paired_devices();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "laptop");
  EXPECT_EQ(rows[0].paired_at, kT0 + 5);
  EXPECT_EQ(rows[0].last_seen, kT0 + 8);
}

TEST(Doorway, StaleMeansStrictlyBeforeTheCutoff) {
  Scripted s;
  std::vector<DeviceId> ids;
  for (std::int64_t at : {kT0, kT0 + 1}) {
    s.door.offer_code(at);
    ids.push_back(std::get<Paired>(s.door.redeem_code("000042", "d", at)).id);
  }
  // A cutoff of now less 300 s with now = kT0 + 300 s: kT0 is exactly at it.
  EXPECT_TRUE(s.door.list_stale_devices(kT0).empty());
  EXPECT_EQ(s.door.list_stale_devices(kT0 + 1), std::vector<DeviceId>{ids[0]});
  auto rows = s.door.list_paired_devices();
  EXPECT_EQ(rows[0].id, ids[0]) << "oldest pairing first";
}

TEST(Doorway, TwoDevicesPairedInOneMillisecondAreOrderedById) {
  Scripted s;
  for (int i = 0; i < 2; ++i) {
    s.door.offer_code(kT0);
    ASSERT_TRUE(std::holds_alternative<Paired>(s.door.redeem_code("000042", "same", kT0)));
  }
  auto rows = s.door.list_paired_devices();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_LT(rows[0].id, rows[1].id);
}

TEST(Doorway, AllowingAndForgetting) {
  Scripted s;
  s.door.offer_code(kT0);
  auto p = std::get<Paired>(s.door.redeem_code("000042", "d", kT0));
  EXPECT_FALSE(s.door.allow_writing(DeviceId{"no-such-device"}, true));
  EXPECT_TRUE(s.door.allow_writing(p.id, true));
  EXPECT_TRUE(s.door.recognise_token(p.token, kT0)->may_write);
  s.door.forget(p.id);
  EXPECT_FALSE(s.door.recognise_token(p.token, kT0));
  EXPECT_TRUE(s.door.list_paired_devices().empty());
}
