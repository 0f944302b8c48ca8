// Credentials taken out of a JSON text before it is parsed.
#include <gtest/gtest.h>

#include "qv/secrets/secret_json.h"

namespace qv::secrets {
namespace {

bool ends_in_token(std::string_view key) { return key.size() >= 5 && key.substr(key.size() - 5) == "token"; }

TEST(SecretJson, TokenValuesAreTakenOutInPlace) {
  SecretText text(R"({"data":{"token":"ab\"c\u00e9\ud83d\ude00\r","master_token" : "m1","n":"token",)"
                  R"("inner":{"id_token":null,"x_token":"z"},"list":["token","q"]},"success":true})");
  auto taken = take_secret_strings(text, ends_in_token);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].first, "token");
  EXPECT_EQ(taken[0].second.view(), "ab\"c\xC3\xA9\xF0\x9F\x98\x80\r");
  EXPECT_EQ(taken[1].first, "master_token");
  EXPECT_EQ(taken[1].second.view(), "m1");
  EXPECT_EQ(taken[2].first, "x_token");
  EXPECT_EQ(taken[2].second.view(), "z");
  // The text reads as the same document, every taken value written over;
  // a value that only reads "token", and a key, are left alone.
  EXPECT_EQ(text.view(),
            std::string_view(R"({"data":{"token":"xxxxxxxxxxxxxxxxxxxxxxxxx","master_token" : "xx","n":"token",)"
                             R"("inner":{"id_token":null,"x_token":"x"},"list":["token","q"]},"success":true})"));
}

TEST(SecretJson, ATextThatIsNoJsonIsReadAsFarAsItGoes) {
  SecretText text(R"({"token":"abc)");
  EXPECT_TRUE(take_secret_strings(text, ends_in_token).empty());
  SecretText plain("not json at all");
  EXPECT_TRUE(take_secret_strings(plain, ends_in_token).empty());
}

}  // namespace
}  // namespace qv::secrets
