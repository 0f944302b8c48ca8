// The doorway's rules with a scripted code number and explicit times: the
// 120 s offer, three attempts, one pairing, tokens known by digest, and the
// 300 s presence window.
#include <gtest/gtest.h>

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

// The offer's three wrong codes are counted over every address together: a
// guesser with as many addresses as it likes still has three guesses of a
// million. The window is told who sent them and that they ended the code.
TEST(Doorway, ThreeWrongCodesFromAnyAddressesEndTheOffer) {
  Scripted s;
  s.door.offer_code(kT0);
  const char* from[] = {"10.0.0.9", "10.0.0.9", "10.0.0.2"};
  const char* wrong[] = {"000043", "00042", "0000420"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.door.current_code(kT0), "000042") << "open before wrong code " << i + 1;
    EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code(wrong[i], "x", kT0, from[i]))) << wrong[i];
  }
  EXPECT_EQ(s.door.current_code(kT0), std::nullopt) << "the third wrong code ends the offer, whoever sent it";
  EXPECT_EQ(s.door.attempts_left(), 0);
  EXPECT_EQ(s.door.offer_ended(kT0 + 1), (OfferEnded{WhyOfferEnded::tries_spent, kT0}));
  EXPECT_EQ(s.door.wrong_codes(), (std::vector<WrongCodes>{{"10.0.0.9", 2}, {"10.0.0.2", 1}}));
  for (const char* address : {"10.0.0.3", "10.0.0.9"})
    EXPECT_TRUE(std::holds_alternative<NothingOffered>(s.door.redeem_code("000042", "x", kT0, address)))
        << "not even the right code, from " << address;
  EXPECT_TRUE(s.door.list_paired_devices().empty());

  s.door.offer_code(kT0 + 2);
  EXPECT_EQ(s.door.attempts_left(), 3) << "a new code has three attempts again";
  EXPECT_TRUE(s.door.wrong_codes().empty());
  EXPECT_EQ(s.door.offer_ended(kT0 + 2), std::nullopt);
  for (const char* address : {"10.0.0.4", "10.0.0.5"})
    EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("1", "x", kT0 + 2, address)));
  EXPECT_TRUE(std::holds_alternative<Paired>(s.door.redeem_code("000042", "laptop", kT0 + 3, "10.0.0.2")))
      << "the right code on the third attempt pairs";
  EXPECT_EQ(s.door.offer_ended(kT0 + 4), (OfferEnded{WhyOfferEnded::paired, kT0 + 3}));
  EXPECT_EQ(s.door.wrong_codes(), (std::vector<WrongCodes>{{"10.0.0.4", 1}, {"10.0.0.5", 1}}));
}

TEST(Doorway, AFreshOfferHasThreeAttemptsAndTheOldCodeIsWrong) {
  Scripted s;
  s.door.offer_code(kT0);
  EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("111111", "x", kT0)));
  EXPECT_TRUE(std::holds_alternative<WrongCode>(s.door.redeem_code("111111", "x", kT0)));
  EXPECT_EQ(s.door.attempts_left(), 1);
  s.next = 7;
  s.door.offer_code(kT0 + 1);
  EXPECT_EQ(s.door.attempts_left(), 3);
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
