#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <regex>

#include "qv/shell/assets.h"

using namespace qv::shell;

namespace {

std::string compress(std::string_view s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  std::size_t n = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const uint8_t*>(s.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// A small table of pages like the built ones.
struct FakeTable {
  std::vector<std::pair<std::string, std::string>> files = {
      {"/assets/index-abc.js", "console.log(1);"},
      {"/child.html", "<html><style nonce=\"__QV_STYLE_NONCE__\">b{}</style>child</html>"},
      {"/gallery.html", "<html>gallery</html>"},
      {"/index.html",
       "<html><style nonce=\"__QV_STYLE_NONCE__\">a{}</style><style nonce=\"__QV_STYLE_NONCE__\"></style>index</html>"},
      {"/sub/index.html", "<html>sub</html>"},
  };
  std::vector<std::string> stored;
  std::vector<EmbeddedAsset> assets;
  std::vector<std::string_view> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};
  AssetTable table;
  FakeTable() {
    stored.reserve(files.size());
    for (auto& [p, body] : files) stored.push_back(compress(body));
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string_view type = files[i].first.ends_with(".html") ? "text/html" : "text/javascript";
      assets.push_back({files[i].first, type, reinterpret_cast<const unsigned char*>(stored[i].data()),
                        stored[i].size(), files[i].second.size()});
    }
    table = {assets, hashes};
  }
};

std::string directive(const std::string& policy, const std::string& name) {
  std::size_t p = policy.find(name + " ");
  if (p == std::string::npos) return {};
  std::size_t e = policy.find(';', p);
  return policy.substr(p + name.size() + 1, e == std::string::npos ? std::string::npos : e - p - name.size() - 1);
}

}  // namespace

TEST(Assets, LookupAndFallbacks) {
  FakeTable t;
  struct Case {
    const char* target;
    const char* served;
    std::vector<std::string> log;
  } cases[] = {
      {"/", "/index.html", {}},
      {"", "/index.html", {}},
      {"/index.html", "/index.html", {}},
      {"/child", "/child.html", {"Asset `child` not found; fallback to child.html"}},
      {"/child/", "/child.html", {"Asset `child` not found; fallback to child.html"}},
      {"/child.html?page=general", "/child.html", {}},
      {"/child.html#x", "/child.html", {}},
      {"/%63hild.html", "/child.html", {}},
      {"/sub",
       "/sub/index.html",
       {"Asset `sub` not found; fallback to sub.html", "Asset `sub` not found; fallback to sub/index.html"}},
      {"/fonts/wrong.woff2",
       "/index.html",
       {"Asset `fonts/wrong.woff2` not found; fallback to fonts/wrong.woff2.html",
        "Asset `fonts/wrong.woff2` not found; fallback to fonts/wrong.woff2/index.html",
        "Asset `fonts/wrong.woff2` not found; fallback to index.html"}},
      {"/assets/index-abc.js", "/assets/index-abc.js", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    ServeOptions o;
    o.ipc_origin = "http://127.0.0.1:9";
    o.debug_log = [&](std::string_view l) { log.emplace_back(l); };
    auto r = serve_asset(t.table, c.target, o);
    ASSERT_TRUE(r.ok()) << c.target;
    EXPECT_EQ(r->path, c.served) << c.target;
    EXPECT_EQ(log, c.log) << c.target;
  }
  auto js = serve_asset(t.table, "/assets/index-abc.js", {});
  EXPECT_EQ(js->body, "console.log(1);");
  EXPECT_EQ(js->type, "text/javascript");
  EXPECT_TRUE(js->policy.empty());
}

TEST(Assets, PolicyAndNonces) {
  FakeTable t;
  ServeOptions o;
  o.ipc_origin = "http://127.0.0.1:4242";
  auto a = serve_asset(t.table, "/", o);
  auto b = serve_asset(t.table, "/", o);
  ASSERT_TRUE(a.ok() && b.ok());
  std::string style = directive(a->policy, "style-src");
  std::smatch m;
  std::vector<std::string> nonces;
  std::string s = a->body;
  std::regex re("nonce=\"([0-9]+)\"");
  for (std::sregex_iterator it(s.begin(), s.end(), re), end; it != end; ++it) nonces.push_back((*it)[1]);
  ASSERT_EQ(nonces.size(), 2u);
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(style, "'self' 'unsafe-inline' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "'");
  EXPECT_NE(a->body, b->body);  // fresh nonces per load
  EXPECT_EQ(directive(a->policy, "script-src"), "'self' 'sha256-AAAA' 'sha256-BBBB'");
  EXPECT_EQ(directive(a->policy, "connect-src"), "'self' http://127.0.0.1:4242 ws://127.0.0.1:4242");
  EXPECT_NE(a->policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(a->policy.find("default-src 'self'; img-src 'self' data:; font-src 'self'; style-src"), 0u);
  for (auto d : {"object-src 'none'", "base-uri 'none'", "form-action 'none'"})
    EXPECT_NE(a->policy.find(d), std::string::npos);

  auto g = serve_asset(t.table, "/gallery.html", o);
  EXPECT_EQ(directive(g->policy, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive(g->policy, "script-src"), "'self' 'sha256-AAAA' 'sha256-BBBB'");
}

TEST(Assets, EmptyTableFailsOnlyWithoutIndex) {
  AssetTable empty{};
  EXPECT_FALSE(serve_asset(empty, "/", {}).ok());
}

// The table built from ui/dist: every script's hash is that of its served
// bytes, and the four pages are there.
TEST(Assets, EmbeddedTableIsConsistent) {
  const AssetTable& t = embedded_assets();
  if (t.assets.empty()) GTEST_SKIP() << "ui/dist was not built";
  std::set<std::string_view> hashes(t.script_hashes.begin(), t.script_hashes.end());
  std::size_t scripts = 0;
  std::map<std::string_view, bool> pages = {
      {"/index.html", false}, {"/child.html", false}, {"/door.html", false}, {"/gallery.html", false}};
  for (std::size_t i = 0; i + 1 < t.assets.size(); ++i) EXPECT_LT(t.assets[i].path, t.assets[i + 1].path);
  for (const auto& a : t.assets) {
    if (pages.contains(a.path)) pages[a.path] = true;
    auto bytes = brotli_decompress(a.data, a.size, a.raw_size);
    ASSERT_TRUE(bytes.ok()) << a.path;
    if (a.type != "text/javascript") continue;
    ++scripts;
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(bytes->data(), bytes->size(), md, &n, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int k = EVP_EncodeBlock(b64, md, 32);
    std::string h = "'sha256-" + std::string(reinterpret_cast<char*>(b64), k) + "'";
    EXPECT_TRUE(hashes.contains(h)) << a.path;
  }
  EXPECT_EQ(scripts, t.script_hashes.size());
  for (auto& [p, found] : pages) EXPECT_TRUE(found) << p;
}
