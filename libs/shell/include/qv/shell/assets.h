// The pages and their files, built into the program, and how a request path
// becomes a response (lookup, fallbacks, content policy, nonces).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/shell/random.h"

namespace qv::shell {

struct EmbeddedAsset {
  std::string_view path;  // begins with "/"
  std::string_view type;  // the response's content type
  const unsigned char* data;
  std::size_t size;      // stored (Brotli) size
  std::size_t raw_size;  // served size
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;  // sorted by path
  // "'sha256-...'" of every script among the assets, in path order.
  std::span<const std::string_view> script_hashes;
};

// The table generated from ui/dist when the program was built (may be empty
// when the pages were never built).
const AssetTable& embedded_assets();

// The placeholders a page carries as the value of a nonce attribute.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QV_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__QV_SCRIPT_NONCE__";

struct ServedAsset {
  std::string path;  // the table's path that answered
  std::string type;
  std::string body;
  std::string policy;  // Content-Security-Policy; empty for anything but pages
};

struct ServeOptions {
  // Origin of the bridge ("http://127.0.0.1:PORT"); it takes the place of the
  // IPC sources in connect-src.
  std::string ipc_origin;
  // Receives the lookup's debug lines.
  std::function<void(std::string_view)> debug_log;
  // Source of fresh nonces (a cryptographic generator by default).
  std::function<std::uint64_t()> random;
};

// Serves one request target ("/child?page=a"). Fails only when not even the
// index page exists or a stored file does not decompress.
Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view target,
                                             const ServeOptions& opts);

// The policy text for a page: the configured directives, nonces and hashes
// added as the content policy rules say, plus frame-ancestors 'none'.
std::string page_policy(std::string_view ipc_origin, const std::vector<std::uint64_t>& script_nonces,
                        const std::vector<std::uint64_t>& style_nonces,
                        std::span<const std::string_view> script_hashes);

// Percent-decodes a path ("%2F" -> "/"); malformed escapes stay as they are.
std::string percent_decode(std::string_view s);

// Brotli-decompresses `size` bytes into exactly `raw_size` bytes.
Result<std::string, std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size);

}  // namespace qv::shell
