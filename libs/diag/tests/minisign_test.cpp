#include <gtest/gtest.h>

#include "qv/diag/messages.h"
#include "qv/diag/minisign.h"
#include "signing.h"

namespace qv::diag {
namespace {

class Minisign : public ::testing::Test {
 protected:
  qvtest::TempDir dir{"minisign"};
  qvtest::SigningKey key = qvtest::make_signing_key(dir.path, "k");
  std::string message = "the package's bytes\n";
  std::filesystem::path file = dir.path / "package";
  void SetUp() override { qvtest::write_file(file, message); }
};

TEST_F(Minisign, PrehashedAndLegacySignaturesHold) {
  ASSERT_TRUE(usable_public_key(key.public_b64));
  for (bool legacy : {false, true}) {
    auto sig = qvtest::sign_file(key, file, "timestamp:1\tversion:0.2.0", legacy);
    auto r = verify_minisign(message, sig, key.public_b64, "0.2.0");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  }
}

TEST_F(Minisign, RefusesAnotherKeyAFlippedByteAndAForeignVersion) {
  auto other = qvtest::make_signing_key(dir.path, "other");
  auto sig = qvtest::sign_file(key, file, "timestamp:1\tversion:0.2.0");
  auto sig_other = qvtest::sign_file(other, file, "timestamp:1\tversion:0.2.0");

  auto r = verify_minisign(message, sig_other, key.public_b64, "0.2.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg::kSigOtherKey);

  std::string flipped = message;
  flipped[3] ^= 1;
  r = verify_minisign(flipped, sig, key.public_b64, "0.2.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg::kSigVerifyFailed);

  r = verify_minisign(message, sig, key.public_b64, "0.3.0");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with(msg::kSignedForBefore)) << r.error();
  EXPECT_TRUE(verify_minisign(message, sig, key.public_b64, "v0.2.0").ok());

  // A good signature whose trusted comment names no version at all: it
  // could be an old release's, offered again under any newer number.
  for (const char* comment : {"timestamp:1", "timestamp:1\tfile:package"}) {
    auto unversioned = qvtest::sign_file(key, file, comment);
    r = verify_minisign(message, unversioned, key.public_b64, "9.9.9");
    ASSERT_FALSE(r.ok()) << comment;
    EXPECT_EQ(r.error(), msg::kSignedForNoVersion);
  }
}

TEST_F(Minisign, AChangedTrustedCommentIsRefusedByTheGlobalSignature) {
  auto sig = qvtest::sign_file(key, file, "timestamp:1\tversion:0.2.0");
  std::string decoded;
  qvtest::run("printf %s '" + sig + "' | base64 -d", &decoded);
  auto at = decoded.find("version:0.2.0");
  ASSERT_NE(at, std::string::npos);
  // Someone who wants an old package installed as a new release edits the
  // version the comment names.
  decoded.replace(at, 13, "version:0.9.0");
  auto swapped = qvtest::base64_of(decoded, dir.path);
  auto r = verify_minisign(message, swapped, key.public_b64, "0.9.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg::kGlobalFailed);
}

TEST(MinisignShapes, TextsThatAreNoSignatureOrKey) {
  EXPECT_FALSE(usable_public_key("not base64 !"));
  EXPECT_FALSE(usable_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="));  // a key line too short
  auto r = verify_minisign("m", "!!!", "x", "1.0.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(signed_version("timestamp:1\tversion:v1.2.3\tfile:x"), std::optional<std::string>("1.2.3"));
  EXPECT_EQ(signed_version("timestamp:1\tfile:x"), std::nullopt);
}

}  // namespace
}  // namespace qv::diag
