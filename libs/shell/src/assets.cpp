// Serving the embedded pages: lookup with its fallbacks, decompression, the
// response type and the per-response content policy.
#include "qv/shell/assets.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include "messages.h"

namespace qv::shell {
namespace {

const EmbeddedAsset* find_asset(const AssetTable& t, std::string_view path) {
  auto it = std::lower_bound(t.assets.begin(), t.assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == t.assets.end() || it->path != path) return nullptr;
  return &*it;
}

// Replaces every occurrence of `token` with a fresh number; answers them in
// page order.
std::vector<std::uint64_t> replace_nonces(std::string& page, std::string_view token,
                                          const std::function<std::uint64_t()>& random) {
  std::vector<std::uint64_t> out;
  for (auto p = page.find(token); p != std::string::npos; p = page.find(token, p)) {
    std::uint64_t n = random ? random() : secure_random_u64();
    std::string text = std::to_string(n);
    page.replace(p, token.size(), text);
    p += text.size();
    out.push_back(n);
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

Result<std::string, std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  std::size_t decoded = raw_size;
  if (raw_size == 0 && size == 0) return out;
  auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != raw_size) return err(std::string(msg::kFileDoesNotDecompress));
  return out;
}

std::string page_policy(std::string_view ipc_origin, const std::vector<std::uint64_t>& script_nonces,
                        const std::vector<std::uint64_t>& style_nonces,
                        std::span<const std::string_view> script_hashes) {
  std::string style = "'self' 'unsafe-inline'";
  for (auto n : style_nonces) style += " 'nonce-" + std::to_string(n) + "'";
  std::string script = "'self'";
  for (auto n : script_nonces) script += " 'nonce-" + std::to_string(n) + "'";
  for (auto h : script_hashes) {
    script.push_back(' ');
    script += h;
  }
  // The IPC endpoint is the bridge itself: its HTTP origin and its socket.
  std::string connect = "'self'";
  if (!ipc_origin.empty()) {
    connect += " " + std::string(ipc_origin);
    if (ipc_origin.starts_with("http://")) connect += " ws://" + std::string(ipc_origin.substr(7));
  }
  std::string p;
  p += "default-src 'self'; ";
  p += "img-src 'self' data:; ";
  p += "font-src 'self'; ";
  p += "style-src " + style + "; ";
  p += "script-src " + script + "; ";
  p += "connect-src " + connect + "; ";
  p += "object-src 'none'; ";
  p += "base-uri 'none'; ";
  p += "form-action 'none'; ";
  p += "frame-ancestors 'none'";
  return p;
}

Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view target,
                                             const ServeOptions& opts) {
  std::string_view raw = target.substr(0, target.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  auto log = [&](std::string_view fallback) {
    if (opts.debug_log) opts.debug_log("Asset `" + path + "` not found; fallback to " + std::string(fallback));
  };
  const EmbeddedAsset* a = find_asset(table, "/" + path);
  if (!a) {
    log(path + ".html");
    a = find_asset(table, "/" + path + ".html");
  }
  if (!a) {
    log(path + "/index.html");
    a = find_asset(table, "/" + path + "/index.html");
  }
  if (!a) {
    log("index.html");
    a = find_asset(table, "/index.html");
  }
  if (!a) return err(std::string(msg::kNoIndexPage));

  auto bytes = brotli_decompress(a->data, a->size, a->raw_size);
  if (!bytes.ok()) return err(std::move(bytes).error());
  ServedAsset out;
  out.path = std::string(a->path);
  out.type = std::string(a->type);
  out.body = std::move(bytes).value();
  if (out.path.ends_with(".html")) {
    auto scripts = replace_nonces(out.body, kScriptNoncePlaceholder, opts.random);
    auto styles = replace_nonces(out.body, kStyleNoncePlaceholder, opts.random);
    out.policy = page_policy(opts.ipc_origin, scripts, styles, table.script_hashes);
  }
  return out;
}

}  // namespace qv::shell
