#include <gtest/gtest.h>

#include "qv/diag/messages.h"
#include "qv/diag/updater.h"
#include "qv/http/client.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/tunnel/tls.h"
#include "signing.h"

namespace qv::diag {
namespace {

using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

std::string manifest(const std::string& version, const std::string& url, const std::string& sig,
                     const std::string& platform = "linux-x86_64",
                     const std::string& notes = "## New\\n**bold** things") {
  return R"({"version":")" + version + R"(","notes":")" + notes +
         R"(","pub_date":"2026-12-01T00:00:00Z","platforms":{")" + platform + R"(":{"url":")" + url +
         R"(","signature":")" + sig + R"("}}})";
}

// The update site: an HTTPS peer on a CA made for the test, which the
// client trusts in place of the system's.
class UpdateSite : public ::testing::Test {
 protected:
  qvtest::TempDir dir{"updates"};
  std::optional<qv::testing::TestCerts> certs = qv::testing::make_test_certs(dir.path.string());
  qvtest::SigningKey key = qvtest::make_signing_key(dir.path, "k");
  std::string package = "package bytes";
  std::string signature;
  std::function<PeerAnswer(const PeerRequest&)> script;
  std::unique_ptr<HttpPeer> peer;
  rt::Runtime runtime;
  std::unique_ptr<http::Client> client;
  UpdaterConfig config;

  void SetUp() override {
    ASSERT_TRUE(certs);
    qvtest::write_file(dir.path / "pkg", package);
    signature = qvtest::sign_file(key, dir.path / "pkg", "timestamp:1\tversion:0.2.0");
    peer = std::make_unique<HttpPeer>([this](const PeerRequest& r) { return script(r); }, certs);
    runtime.start();
    auto tls = tls::build_tls_client_config(tls::TlsVerify{certs->ca});
    ASSERT_TRUE(tls.ok());
    http::ClientOptions o;
    o.tls = *tls;
    client = std::make_unique<http::Client>(runtime, std::move(o));
    config.address = base() + "/latest.json";
    config.public_key = key.public_b64;
    config.current_version = "0.1.0";
    config.platform = "linux-x86_64";
  }
  std::string base() const { return "https://localhost:" + std::to_string(peer->port()); }
  Result<std::optional<Release>, std::string> check() {
    return qvtest::run_on(runtime, ask_update_site(*client, config));
  }
  static PeerAnswer body(int status, std::string text) {
    PeerAnswer a;
    a.status = status;
    a.pieces = {std::move(text)};
    return a;
  }
};

TEST_F(UpdateSite, ANewerReleaseIsOfferedAndKept) {
  script = [&](const PeerRequest&) { return body(200, manifest("0.2.0", base() + "/p.tar.gz", signature)); };
  auto r = check();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "0.2.0");
  auto reqs = peer->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/latest.json");
  EXPECT_EQ(reqs[0].header("Accept"), std::optional<std::string>("application/json"));

  UpdateSlots slots(nullptr);
  auto offer = keep_found_update(slots, *r);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->notes, std::optional<std::string>("## New\n**bold** things"));
  EXPECT_TRUE(slots.found_update.has_value());
}

TEST_F(UpdateSite, NoContentOrAVersionNotNewerOffersNothingAndEmptiesTheSlot) {
  UpdateSlots slots(nullptr);
  slots.found_update = Release{"0.2.0"};
  script = [&](const PeerRequest&) { return body(204, ""); };
  auto r = check();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(keep_found_update(slots, *r), std::nullopt);
  EXPECT_FALSE(slots.found_update.has_value());
  for (const char* v : {"0.1.0", "0.1.0-rc.1", "0.0.9"}) {
    script = [&](const PeerRequest&) { return body(200, manifest(v, base() + "/p", signature)); };
    auto again = check();
    ASSERT_TRUE(again.ok()) << v << ": " << again.error();
    EXPECT_FALSE(again->has_value()) << v;
  }
}

// An answer whose head broke off never came, whatever its status line had
// begun to say: the check fails with the client's words, rather than say
// that nothing is newer or that the manifest is bad.
TEST_F(UpdateSite, AnAnswerCutInsideItsHeadIsNoAnswer) {
  for (const char* cut : {"HTTP/1.1 204 No Content\r\nDa", "HTTP/1.1 200 OK\r\nContent-Type: appl"}) {
    SCOPED_TRACE(cut);
    script = [&](const PeerRequest&) {
      PeerAnswer a;
      a.raw = cut;
      return a;
    };
    auto r = check();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the server closed the connection before the end of its answer's headers");
  }
}

TEST_F(UpdateSite, TheUpdatersWordsForWhatCannotBeUsed) {
  struct Case {
    std::string answer;
    int status;
    std::string text;
  } cases[] = {
      {"oops", 500, std::string(msg::kNoValidRelease)},
      {manifest("0.2.0", "u", "s", "windows-x86_64"), 200,
       std::string(msg::kNoPlatformBefore) + "linux-x86_64" + std::string(msg::kNoPlatformAfter)},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", 200, std::string(msg::kNoUrl)},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", 200, std::string(msg::kNoSignature)},
  };
  for (const auto& c : cases) {
    script = [&](const PeerRequest&) { return body(c.status, c.answer); };
    auto r = check();
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  script = [&](const PeerRequest&) { return body(200, "not json"); };
  auto r = check();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with(msg::kBadManifest)) << r.error();

  config.address = "http://localhost:" + std::to_string(peer->port()) + "/latest.json";
  r = check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg::kNotSecure);
}

TEST_F(UpdateSite, APackageIsKeptOnlyWhenItsSignatureHolds) {
  auto other = qvtest::make_signing_key(dir.path, "other");
  const std::string other_sig = qvtest::sign_file(other, dir.path / "pkg", "version:0.2.0");
  std::string served = package;
  script = [&](const PeerRequest& r) {
    if (r.path == "/missing") return body(404, "no");
    return body(200, served);
  };
  auto download = [&](const std::string& path, const std::string& sig) {
    Release r{"0.2.0", std::nullopt, std::nullopt, base() + path, sig};
    return qvtest::run_on(runtime, download_package(*client, config, r));
  };
  auto good = download("/p.tar.gz", signature);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(*good, package);
  EXPECT_EQ(peer->requests().back().header("Accept"), std::optional<std::string>("application/octet-stream"));

  auto missing = download("/missing", signature);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");

  auto wrong_key = download("/p.tar.gz", other_sig);
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_EQ(wrong_key.error(), msg::kSigOtherKey);

  served[0] ^= 1;
  auto flipped = download("/p.tar.gz", signature);
  ASSERT_FALSE(flipped.ok());
  EXPECT_EQ(flipped.error(), msg::kSigVerifyFailed);
}

TEST_F(UpdateSite, AnAnswerLargerThanItsBoundIsRefused) {
  // A manifest padded past its bound, sent in pieces as a stream would be.
  const std::string padding(64 * 1024, ' ');
  script = [&](const PeerRequest& r) {
    PeerAnswer a;
    if (r.path == "/latest.json") {
      a.pieces.push_back(R"({"version":"0.2.0","notes":")");
      for (std::size_t sent = 0; sent <= kManifestLimit; sent += padding.size()) a.pieces.push_back(padding);
      a.pieces.push_back(R"(","platforms":{}})");
    } else {
      a.pieces = {package, package};
    }
    return a;
  };
  auto r = check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), msg::kManifestTooLarge);

  config.package_limit = package.size() * 2 - 1;
  Release release{"0.2.0", std::nullopt, std::nullopt, base() + "/p.tar.gz", signature};
  auto d = qvtest::run_on(runtime, download_package(*client, config, release));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), msg::kPackageTooLarge);
  config.package_limit = package.size() * 2;
  d = qvtest::run_on(runtime, download_package(*client, config, release));
  ASSERT_FALSE(d.ok());  // whole, but not the bytes that were signed
  EXPECT_EQ(d.error(), msg::kSigVerifyFailed);
}

TEST(Manifest, NotesOfBlanksOnlyAreNoNotes) {
  UpdateSlots slots(nullptr);
  Release r{"0.2.0", std::string(" \n\t "), std::nullopt, "u", "s"};
  EXPECT_EQ(keep_found_update(slots, r)->notes, std::nullopt);
  r.notes = " word\n";
  EXPECT_EQ(keep_found_update(slots, r)->notes, std::optional<std::string>(" word\n"));
}

}  // namespace
}  // namespace qv::diag
